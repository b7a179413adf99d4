// The Screen: the back buffer that all drawing writes into.
//
// The back buffer is the mapping of the single DRM dumb buffer that the
// primary plane scans out (scaled onto the whole mode), so whatever is written
// is visible from the next refresh on; there is no flip and no present per
// frame.
#pragma once

#include <cstdint>
#include <linux/fb.h>

struct DrmBo;

struct Screen {
    uint32_t* pixels;              // top-left pixel; null while the display is released
    uint32_t width;                // pixels per row
    uint32_t height;               // rows
    struct fb_var_screeninfo var;  // xres, yres, bits_per_pixel
    struct fb_fix_screeninfo fix;  // line_length: bytes from one row to the next
    int32_t bytes_per_pixel;
};

// Brings the display up and fills the Screen. 0 on success; on failure prints
// "fb_init failed." and returns -1 with the Screen left zero. A failure that
// follows a failure prints nothing (neither that line nor the device layer's):
// only the first of a run of failed set-ups is reported.
int fb_init();

// The single Screen record (static storage).
Screen* fb_get_screen();

// Tears the display down and zero-fills the Screen. Safe when released.
void fb_release();

// Does nothing: drawing is visible at once.
void fb_update(Screen* screen);

// Step in pixels from one row of the back buffer to the next. It is `width`
// unless the driver padded the rows, in which case it follows the pitch.
inline uint32_t fb_row_step(const Screen* s)
{
    return s->fix.line_length / 4;
}

int drm_get_fb_size(int* width, int* height);
void* drm_get_fb_pixels();
DrmBo* drm_next_fb();
void drm_present(DrmBo* bo);
