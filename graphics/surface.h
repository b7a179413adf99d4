// Surfaces: pictures in memory and their drawing onto the Screen's back buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// A picture. The record is owned by its user (a file-scope record or a
// local); a record that was never loaded is all zero. It owns `pixels`,
// `alpha` and `rgb` (which is either `pixels` itself or already released);
// all are malloc'd.
struct Surface {
    int32_t width;
    int32_t height;
    uint8_t* rgb;     // decoded R, G, B bytes; null after conversion
    uint8_t* pixels;  // what the blits read; null = not loaded
    uint8_t* alpha;   // width * height coverage bytes, or null
    int32_t x;        // position stored by load_image
    int32_t y;
};

// Loads `path` into an empty Surface (a loaded one is left alone and 0 is
// returned). 0 on success, else the nonzero result of decode_image.
int load_image(const char* path, Surface* s, int32_t x, int32_t y, uint8_t convert);

// `count` R, G, B pixels converted for a Screen of `bpp` bits per pixel into a
// new malloc'd buffer; the size of one converted pixel is stored through
// `bytes_out`. Returns null when memory runs out. Exits the program with
// status 1 for a depth it does not know.
uint8_t* convert_pixels(const uint8_t* rgb, size_t count, uint32_t bpp, int32_t* bytes_out);

void surface_free(Surface* s);

// Copies a converted full-screen Surface over the back buffer.
void blit_fullscreen(const Surface* s);
// What blit_fullscreen writes inside the rectangle (x, y, w, h) of the back
// buffer, word for word, and nothing outside it; clipped to the back buffer.
void blit_fullscreen_rect(const Surface* s, int32_t x, int32_t y, int32_t w, int32_t h);
// Whether blit_fullscreen of the Surface sets every pixel of the back buffer
// as it stands now from the Surface alone, whatever the pixel held before: a
// converted Surface at least the Screen's size. False while the display is
// down.
bool fullscreen_opaque(const Surface* s);
// Draws the Surface at its stored position / at (x, y), blended by its alpha.
void blit_image(const Surface* s);
void blit_image_at(const Surface* s, int32_t x, int32_t y);
// What blit_image_at(s, x, y) writes inside the rectangle (rx, ry, rw, rh) of
// the back buffer, word for word, and nothing outside it.
void blit_image_at_rect(const Surface* s, int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t rw, int32_t rh);

// Writes `value` into every pixel word of the back buffer.
void fill_screen(uint32_t value);

// Shows a picture file over the whole screen, decoded afresh each time.
void show_image(const char* path);

// The per-pass update call of the main loop (has no visible effect).
void screen_update();
