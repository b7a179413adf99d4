// Text drawing onto the Screen's back buffer.
#pragma once

#include <cstdint>

struct Screen;

// Pixel memory: the drawing target (4 bytes a pixel) or a glyph image (1 byte).
struct Bitmap {
    int32_t width;
    int32_t height;
    int32_t row_length;  // bytes from one row to the next
    int32_t bytes_per_pixel;
    uint8_t* pixels;
};

// The part of a glyph cell that has coverage: columns [x0, x1) and rows
// [y0, y1) of the cell; empty (x0 == x1) where the cell has none.
struct GlyphBox {
    int32_t x0, y0, x1, y1;
};

// A glyph image of 96 cells (codes 32..127) with an optional bold cell row.
struct Font {
    Bitmap* glyphs;  // owned
    int32_t glyph_width;
    int32_t glyph_height;
    // Owned, null or one box a cell (the 96 regular cells, then the 96 bold
    // ones where the image has the bold row): the text drawing blends only
    // inside them. Null draws every cell whole.
    GlyphBox* boxes;
};

// Describes the Screen to the text drawing and loads the font; once at start-up.
int graphics_init(const Screen* screen);

// Brings the drawing target up to date from the Screen after it was released
// and initialised again (its pixel memory may have moved). A Screen without
// pixels leaves text drawing off until the next call with a live Screen.
void graphics_retarget(const Screen* screen);

int gr_init(int32_t width, int32_t height, int32_t row_length, int32_t bpp, void* pixels);
void set_colour(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);

// Draws one line at (x, y); a negative x or y centres it. Returns the y of the
// next line, or 0 (and draws nothing) before graphics_init.
int32_t draw_text(const char* text, int32_t x, int32_t y, uint8_t bold);

// What draw_text (with x and y not negative: no centring) writes inside the
// rectangle (clip_x, clip_y, clip_w, clip_h) of the target, word for word,
// and nothing outside it: the line stops at the same glyph, and each glyph is
// cut to the rectangle. For redrawing a part of a frame over its restored
// background.
void draw_text_clipped(const char* text, int32_t x, int32_t y, uint8_t bold, int32_t clip_x, int32_t clip_y,
                       int32_t clip_w, int32_t clip_h);

// The primitives under draw_text.
void gr_text(const Font* font, int32_t x, int32_t y, const char* text, uint8_t bold);
int32_t text_width(const Font* font, const char* text);
void font_metrics(const Font* font, int32_t* width, int32_t* height);
int32_t target_width();
int32_t target_height();
// 1 when (x, y) is not a pixel of the target, else 0.
int off_target(int32_t x, int32_t y);
uint32_t* pixel_address(const Bitmap* target, int32_t x, int32_t y, int32_t row_step);
uint32_t blend_pixel(uint32_t coverage, uint32_t pixel);
