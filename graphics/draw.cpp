#include "graphics/draw.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "display/screen.h"
#include "graphics/blend.h"
#include "graphics/font.h"

namespace {

// The target lives in static storage, so setting it up cannot fail.
Bitmap target_record{};
Bitmap* draw_target = nullptr;
std::atomic<uint32_t> draw_colour{0xFFFFFFFFu};
std::atomic<bool> text_ready{false};
int32_t line_height = 0;

// The pixels stay the caller's; only their address is kept. bpp counts bits, so 32 becomes 4 bytes
// per pixel.
void describe_target(int32_t w, int32_t h, int32_t row_length, int32_t bpp, void* pixels)
{
    target_record = {w, h, row_length, bpp / 8, static_cast<uint8_t*>(pixels)};
    draw_target = &target_record;
}

// Glyphs are written as 32-bit words whatever the target claims, so a row
// holds no more than row_length / 4 of them.
int64_t drawable_width()
{
    // A width of 800 with a row_length of 1600 leaves 400 drawable words.
    return std::min<int64_t>(draw_target->width, draw_target->row_length / 4);
}

// Mixes c into d by a, which must lie in 0 to 255 or 255 - a would wrap. The top byte is taken
// from c unmixed, except that a = 0 keeps d whole. With a = 128, a channel of 255 over 0 gives
// (127 * 0 + 128 * 255) / 255 = 128.
uint32_t blend_with(uint32_t c, uint32_t a, uint32_t d)
{
    if (a == 255)
        return c;
    if (a == 0)
        return d;
    const uint32_t ia = 255 - a;
    uint32_t out = c & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t dk = (d >> shift) & 0xFF, ck = (c >> shift) & 0xFF;
        out |= ((ia * dk + a * ck) / 255) << shift;
    }
    return out;
}

// A glyph's rows, each through the text row (graphics/blend.h), which skips
// the coverage a glyph leaves empty.
void blend_glyph_in(uint32_t c, const uint8_t* src, int32_t src_row_length, uint32_t* dst, int32_t dst_row_step,
                    int32_t width, int32_t height)
{
    text_row_fn()(dst, dst_row_step, src, src_row_length, c, width, height);
}

// The words that the vector text rows blend a step (graphics/blend.h): a row
// at least this long is drawn by them.
constexpr int64_t kTextStep = 8;

// A rectangle of the target, half-open.
struct Window {
    int64_t x0, y0, x1, y1;
};

void text_in(const Font* font, int32_t x, int32_t y, const char* text, uint8_t bold, const Window& window)
{
    const uint32_t colour = draw_colour;
    if (!font || !font->glyphs || (colour >> 24) == 0)
        return;
    const Bitmap* g = font->glyphs;
    if (g->bytes_per_pixel != 1) {
        puts("gr_text: font has wrong format");
        return;
    }
    if (!draw_target || !draw_target->pixels)
        return;  // the display is down
    const int32_t gw = font->glyph_width, gh = font->glyph_height;
    const bool use_bold = bold && g->height != gh;
    // A hand-made Font whose cells do not fit its image is not drawn.
    if (gw <= 0 || gh <= 0 || int64_t(gw) * 96 > g->row_length || int64_t(gh) * (use_bold ? 2 : 1) > g->height)
        return;
    const int32_t step = draw_target->row_length / 4;
    // The rows of every glyph of the line inside the window (the line is one
    // row of cells).
    const int64_t top = std::max<int64_t>(y, window.y0), bottom = std::min<int64_t>(int64_t(y) + gh, window.y1);
    if (top >= bottom)
        return;
    const GlyphBox* boxes = font->boxes ? font->boxes + (use_bold ? 96 : 0) : nullptr;
    // The line stops at its first glyph that does not fit the target whole
    // (off_target of its corners); its rows fit or not for every glyph.
    const int64_t target_w = drawable_width(), target_h = draw_target->height;
    if (y < 0 || int64_t(y) + gh > target_h)
        return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, x += gw) {
        if (x < 0 || int64_t(x) + gw > target_w)
            return;
        // The cell's columns inside the window.
        const int64_t left = std::max<int64_t>(x, window.x0), end = std::min<int64_t>(int64_t(x) + gw, window.x1);
        if (left >= end) {
            if (left >= window.x1)
                return;  // the rest of the line lies right of the window
            continue;
        }
        const unsigned code = (*p < 32 || *p > 126) ? '?' : *p;
        int64_t l = left, r = end, t = top, b = bottom;
        if (boxes) {
            // Only the glyph's box, where the coverage is; outside it the
            // coverage is 0, which leaves the target as it is. A box narrower
            // than the text row's vector step is widened back to it within
            // the cell, so that the vector row still draws it.
            const GlyphBox& box = boxes[code - 32];
            l = std::max<int64_t>(left, int64_t(x) + box.x0);
            r = std::min<int64_t>(end, int64_t(x) + box.x1);
            t = std::max<int64_t>(top, int64_t(y) + box.y0);
            b = std::min<int64_t>(bottom, int64_t(y) + box.y1);
            if (l >= r || t >= b)
                continue;
            if (r - l < kTextStep) {
                r = std::min<int64_t>(end, l + kTextStep);
                l = std::max<int64_t>(left, r - kTextStep);
            }
        }
        const uint8_t* src = g->pixels + size_t(code - 32) * size_t(gw);
        if (use_bold)
            src += size_t(gh) * size_t(g->row_length);
        src += size_t(t - y) * size_t(g->row_length) + size_t(l - x);
        blend_glyph_in(colour, src, g->row_length, pixel_address(draw_target, int32_t(l), int32_t(t), step), step,
                       int32_t(r - l), int32_t(b - t));
    }
}

}  // namespace

int gr_init(int32_t width, int32_t height, int32_t row_length, int32_t bpp, void* pixels)
{
    font_init();
    describe_target(width, height, row_length, bpp, pixels);
    if (draw_target->bytes_per_pixel != 4)
        puts("gr_init: Only 4-byte pixel formats supported");
    return 0;
}

int graphics_init(const Screen* screen)
{
    gr_init(int32_t(screen->var.xres), int32_t(screen->var.yres), int32_t(screen->fix.line_length),
            int32_t(screen->var.bits_per_pixel), screen->pixels);
    int32_t w = 0;
    font_metrics(current_font(), &w, &line_height);
    // Stored last, so a thread that sees true also sees the line_height written above.
    text_ready = true;
    return 0;
}

void graphics_retarget(const Screen* screen)
{
    if (!draw_target)
        return;
    describe_target(int32_t(screen->var.xres), int32_t(screen->var.yres), int32_t(screen->fix.line_length),
                    int32_t(screen->var.bits_per_pixel), screen->pixels);
}

void set_colour(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
    // Storing one packed word keeps a concurrent reader from seeing channels of two different
    // colours.
    draw_colour = (uint32_t(alpha) << 24) | (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
}

int32_t text_width(const Font* font, const char* text)
{
    const int64_t w = int64_t(font->glyph_width) * int64_t(strlen(text));
    return int32_t(std::min<int64_t>(w, INT32_MAX));
}

void font_metrics(const Font* font, int32_t* width, int32_t* height)
{
    *width = font ? font->glyph_width : 0;
    *height = font ? font->glyph_height : 0;
}

int32_t target_width()
{
    return draw_target ? draw_target->width : 0;
}

int32_t target_height()
{
    return draw_target ? draw_target->height : 0;
}

int off_target(int32_t x, int32_t y)
{
    if (!draw_target)
        return 1;
    return x < 0 || x >= drawable_width() || y < 0 || y >= draw_target->height;
}

uint32_t* pixel_address(const Bitmap* target, int32_t x, int32_t y, int32_t row_step)
{
    return reinterpret_cast<uint32_t*>(target->pixels) + (int64_t(y) * row_step + x);
}

// The coverage is used as given; unlike blend_glyph, this does not scale it by the colour's alpha.
uint32_t blend_pixel(uint32_t coverage, uint32_t pixel)
{
    return blend_with(draw_colour, coverage, pixel);
}

void gr_text(const Font* font, int32_t x, int32_t y, const char* text, uint8_t bold)
{
    text_in(font, x, y, text, bold, {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX});
}

int32_t draw_text(const char* text, int32_t x, int32_t y, uint8_t bold)
{
    if (!text_ready)
        return 0;
    const Font* font = current_font();
    // Five glyphs of width 10 on a target 800 wide start at (800 - 50) / 2 = 375.
    if (x < 0)
        x = int32_t((int64_t(target_width()) - (font ? text_width(font, text) : 0)) / 2);
    if (y < 0)
        y = (target_height() - line_height) / 2;
    gr_text(font, x, y, text, bold);
    return y + line_height;
}

void draw_text_clipped(const char* text, int32_t x, int32_t y, uint8_t bold, int32_t clip_x, int32_t clip_y,
                       int32_t clip_w, int32_t clip_h)
{
    if (!text_ready || x < 0 || y < 0 || clip_w <= 0 || clip_h <= 0)
        return;
    text_in(current_font(), x, y, text, bold, {clip_x, clip_y, int64_t(clip_x) + clip_w, int64_t(clip_y) + clip_h});
}
