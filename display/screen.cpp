#include "display/screen.h"

#include <cstdio>
#include <cstring>
#include <xf86drmMode.h>

#include "display/drm_bo.h"
#include "display/drm_device.h"
#include "display/report.h"

static Screen screen;

// Whether the last fb_init failed and said so: the launcher tries a display
// that would not come back after a game again and again, and its lines are
// printed for the first failure only, until a set-up succeeds again.
static bool failureReported = false;

// Brings the device up; 0, or -1 after the lines of the failure (through
// display_report).
static int bring_up()
{
    if (drm_init(1, 32) != 0) {
        display_report(stdout, "fb_init failed.\n");
        return -1;
    }
    int width = 0;
    int height = 0;
    drm_get_fb_size(&width, &height);
    void* pixels = drm_get_fb_pixels();

    // Drawing steps from row to row by line_length, so a padded pitch is
    // usable as long as it holds whole pixels and a whole row.
    uint32_t pitch = drm_device()->fbs[0]->pitch;
    if (pitch % 4 != 0 || pitch < static_cast<uint32_t>(width) * 4) {
        display_report(stderr, "draw buffer pitch %u unusable for a width of %d pixels\n", pitch, width);
        drm_exit();
        display_report(stdout, "fb_init failed.\n");
        return -1;
    }

    screen.pixels = static_cast<uint32_t*>(pixels);
    screen.width = static_cast<uint32_t>(width);
    screen.height = static_cast<uint32_t>(height);
    screen.var.xres = screen.width;
    screen.var.yres = screen.height;
    screen.bytes_per_pixel = 3;
    screen.fix.line_length = pitch;
    screen.var.bits_per_pixel = 32;
    return 0;
}

int fb_init()
{
    display_set_quiet(failureReported);
    const int r = bring_up();
    display_set_quiet(false);
    failureReported = r != 0;
    if (r == 0)
        drm_present(drm_next_fb());
    return r;
}

Screen* fb_get_screen()
{
    return &screen;
}

void fb_release()
{
    std::printf("release fb %x \n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&screen)));
    drm_exit();
    screen.pixels = nullptr;
    std::memset(&screen, 0, sizeof(screen));
}

void fb_update(Screen*) {}

int drm_get_fb_size(int* width, int* height)
{
    DrmDevice* dev = drm_device();
    if (dev && dev->fbs[0]) {
        *width = dev->fb_width;
        *height = dev->fb_height;
    }
    return 0;
}

void* drm_get_fb_pixels()
{
    DrmDevice* dev = drm_device();
    return dev && dev->fbs[0] ? dev->fbs[0]->map : nullptr;
}

DrmBo* drm_next_fb()
{
    DrmDevice* dev = drm_device();
    if (!dev)
        return nullptr;
    dev->fb_index++;
    // One slot: every advance wraps back to it.
    if (dev->fb_index > 0 || dev->fb_index >= static_cast<int>(dev->fb_count))
        dev->fb_index = 0;
    return dev->fbs[dev->fb_index];
}

void drm_present(DrmBo* bo)
{
    DrmDevice* dev = drm_device();
    if (!dev || !bo)
        return;
    uint32_t fb_id = bo->fb_id;

    drmModePlane* plane = drmModeGetPlane(dev->fd, dev->plane_id);
    if (!plane) {
        std::fprintf(stderr, "drm get plane failed\n");
        return;
    }
    // Another program (the logo video player) may have put its own
    // framebuffer on the plane, or turned the plane off, since our last
    // present; its mode set may not suit us, so redo ours.
    if (dev->shown_fb_id != 0 && dev->shown_fb_id != plane->fb_id)
        dev->reset_pending = 1;
    drmModeFreePlane(plane);

    if (dev->reset_pending) {
        drm_teardown(dev);
        dev->reset_pending = 0;
        drm_setup(dev);
    }

    dev->shown_fb_id = fb_id;
    if (drmModeSetPlane(dev->fd, dev->plane_id, dev->crtc_id, fb_id, 0, 0, 0, static_cast<uint32_t>(dev->mode_width),
                        static_cast<uint32_t>(dev->mode_height), 0, 0, static_cast<uint32_t>(dev->fb_width) << 16,
                        static_cast<uint32_t>(dev->fb_height) << 16) != 0)
        std::fprintf(stderr, "drm set plane failed\n");
}
