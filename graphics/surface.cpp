#include "graphics/surface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/screen.h"
#include "graphics/blend.h"
#include "graphics/image_decode.h"
#include "platform/memory.h"

namespace {

// The back buffer as the Screen describes it at this moment.
struct BackBuffer {
    uint32_t* pixels;
    int64_t width;
    int64_t height;
    size_t step;  // words from one row to the next
};

bool back_buffer(BackBuffer* bb)
{
    const Screen* s = fb_get_screen();
    if (!s->pixels || s->width == 0 || s->height == 0)
        return false;
    bb->pixels = s->pixels;
    bb->width = s->width;
    bb->height = s->height;
    // A record that gives no pitch has the rows packed.
    bb->step = std::max<size_t>(fb_row_step(s), s->width);
    return true;
}

// The part of a w x h picture at (x, y) that lies inside `area` (a rectangle
// of the back buffer, half-open).
struct Clip {
    int32_t src_x, src_y;  // first source pixel drawn
    int64_t dst_x, dst_y;
    int32_t width, rows;
};

struct Area {
    int64_t x0, y0, x1, y1;
};

Area whole(const BackBuffer& bb)
{
    return {0, 0, bb.width, bb.height};
}

bool clip(const Area& area, int32_t x, int32_t y, int32_t w, int32_t h, Clip* c)
{
    const int64_t x0 = std::max<int64_t>(x, area.x0), y0 = std::max<int64_t>(y, area.y0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, area.x1);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + h, area.y1);
    if (x0 >= x1 || y0 >= y1)
        return false;
    *c = {int32_t(x0 - x), int32_t(y0 - y), x0, y0, int32_t(x1 - x0), int32_t(y1 - y0)};
    return true;
}

bool converted(const Surface* s)
{
    return s->rgb != s->pixels;
}

// Draws the part inside `area` of the Surface with its top-left corner at
// (x, y); `area` lies on the back buffer. A converted Surface is copied; an
// unconverted one is blended by its alpha plane, or written as opaque when it
// has none.
void draw_at(const BackBuffer& bb, const Surface* s, int32_t x, int32_t y, const Area& area)
{
    Clip c;
    if (!s->pixels || s->width <= 0 || s->height <= 0 || !clip(area, x, y, s->width, s->height, &c))
        return;
    uint32_t* dst = bb.pixels + size_t(c.dst_y) * bb.step + size_t(c.dst_x);
    const size_t first = size_t(c.src_y) * size_t(s->width) + size_t(c.src_x);
    const ptrdiff_t dst_step = ptrdiff_t(bb.step);
    if (converted(s))
        copy_rect(dst, dst_step, s->pixels + first * 4, s->width, c.width, c.rows);
    else
        blend_rect(dst, dst_step, s->pixels + first * 3, s->alpha ? s->alpha + first : nullptr, s->width, c.width,
                   c.rows);
}

// The same over the whole back buffer.
void draw_at(const Surface* s, int32_t x, int32_t y)
{
    BackBuffer bb;
    if (back_buffer(&bb))
        draw_at(bb, s, x, y, whole(bb));
}

}  // namespace

namespace {

// One picture's conversion: the row function for the Screen's depth, chosen
// once, and the bytes of one converted pixel.
using ConvertRow = void (*)(const uint8_t* rgb, uint8_t* out, size_t count);

struct Conversion {
    ConvertRow row;
    size_t bytes;
};

template <typename Word, Word (*pack)(uint32_t r, uint32_t g, uint32_t b)>
void convert_row(const uint8_t* rgb, uint8_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i, rgb += 3, out += sizeof(Word)) {
        const Word v = pack(rgb[0], rgb[1], rgb[2]);
        std::memcpy(out, &v, sizeof v);
    }
}

uint8_t pack_8(uint32_t r, uint32_t g, uint32_t b)
{
    return uint8_t((r & 0xE0) | ((g >> 5) << 2) | (b >> 6));
}

uint16_t pack_15(uint32_t r, uint32_t g, uint32_t b)
{
    return uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

uint16_t pack_16(uint32_t r, uint32_t g, uint32_t b)
{
    return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The top byte is not shown; the 32-bit row sets it as the 24-bit one does
// (and as the 4-byte decode of decode_image_xrgb does).
uint32_t pack_32(uint32_t r, uint32_t g, uint32_t b)
{
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

Conversion conversion_for(uint32_t bpp)
{
    switch (bpp) {
    case 8:
        return {convert_row<uint8_t, pack_8>, 1};
    case 15:
        return {convert_row<uint16_t, pack_15>, 2};
    case 16:
        return {convert_row<uint16_t, pack_16>, 2};
    case 24:
    case 32:
        return {convert_row<uint32_t, pack_32>, 4};
    default:
        fprintf(stderr, "Unsupported video mode! You've got: %dbpp\n", int(bpp));
        exit(1);
    }
}

}  // namespace

uint8_t* convert_pixels(const uint8_t* rgb, size_t count, uint32_t bpp, int32_t* bytes_out)
{
    const Conversion c = conversion_for(bpp);
    size_t total = 0;
    if (__builtin_mul_overflow(count, c.bytes, &total))
        return nullptr;
    uint8_t* out = static_cast<uint8_t*>(malloc(std::max<size_t>(total, 1)));
    if (!out)
        return nullptr;
    prefault_pages(out, total);
    c.row(rgb, out, count);
    *bytes_out = int32_t(c.bytes);
    return out;
}

int load_image(const char* path, Surface* s, int32_t x, int32_t y, uint8_t convert)
{
    if (s->pixels)
        return 0;
    Screen* screen = fb_get_screen();
    // A released Screen is all zero and stays so; the display only ever
    // comes back at 32 bits, so the picture is made ready for that.
    const bool live = screen->pixels != nullptr;
    const uint32_t bpp = live ? screen->var.bits_per_pixel : 32;
    if (!s->rgb) {
        // Pictures for a 4-byte Screen are decoded into its words where the
        // decoder can, so that the decoded and converted copies are never
        // held at once.
        const bool words = convert && (bpp == 24 || bpp == 32);
        const int r = words ? decode_image_xrgb(path, s) : decode_image(path, s);
        if (r != 0) {
            fprintf(stderr, "load_image [%s] failed\n", path);
            return r;
        }
    }
    int32_t bytes = 4;  // of a word that the decoder wrote
    if (!s->pixels && convert) {
        uint8_t* px = convert_pixels(s->rgb, size_t(s->width) * size_t(s->height), bpp, &bytes);
        if (!px) {
            // Leave the Surface empty rather than half loaded.
            fprintf(stderr, "%s: Out of memory.\n", path);
            fprintf(stderr, "load_image [%s] failed\n", path);
            surface_free(s);
            return -1;
        }
        free(s->rgb);
        s->rgb = nullptr;
        s->pixels = px;
    } else if (!s->pixels) {
        s->pixels = s->rgb;
    }
    if (convert && live)
        screen->bytes_per_pixel = bytes;
    s->x = x;
    s->y = y;
    return 0;
}

void surface_free(Surface* s)
{
    if (s->rgb != s->pixels)
        free(s->rgb);
    free(s->pixels);
    free(s->alpha);
    s->rgb = nullptr;
    s->pixels = nullptr;
    s->alpha = nullptr;
    s->width = 0;
    s->height = 0;
}

void blit_fullscreen(const Surface* s)
{
    BackBuffer bb;
    if (s->pixels && converted(s) && s->width > 0 && s->height > 0 && back_buffer(&bb) && s->width == bb.width &&
        bb.step == size_t(bb.width)) {
        const size_t rows = size_t(std::min<int64_t>(s->height, bb.height));
        std::memcpy(bb.pixels, s->pixels, rows * size_t(bb.width) * 4);
        return;
    }
    // Any other size, a padded back buffer or 3-byte pixels: the clipped rows.
    draw_at(s, 0, 0);
}

void blit_fullscreen_rect(const Surface* s, int32_t x, int32_t y, int32_t w, int32_t h)
{
    BackBuffer bb;
    Clip area;
    if (!back_buffer(&bb) || !clip(whole(bb), x, y, w, h, &area))
        return;
    // Word for word what blit_fullscreen writes there: its block copy and
    // copy_rect move the same 4-byte pixels, and a blend row gives each pixel
    // the same bytes wherever the row starts.
    draw_at(bb, s, 0, 0, {area.dst_x, area.dst_y, area.dst_x + area.width, area.dst_y + area.rows});
}

bool fullscreen_opaque(const Surface* s)
{
    BackBuffer bb;
    return s->pixels && converted(s) && back_buffer(&bb) && s->width >= bb.width && s->height >= bb.height;
}

void blit_image(const Surface* s)
{
    draw_at(s, s->x, s->y);
}

void blit_image_at(const Surface* s, int32_t x, int32_t y)
{
    draw_at(s, x, y);
}

void blit_image_at_rect(const Surface* s, int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t rw, int32_t rh)
{
    BackBuffer bb;
    Clip area;
    if (!back_buffer(&bb) || !clip(whole(bb), rx, ry, rw, rh, &area))
        return;
    // Each pixel's blend depends on that pixel alone, so a part of the
    // picture gets the bytes that the whole would give it.
    draw_at(bb, s, x, y, {area.dst_x, area.dst_y, area.dst_x + area.width, area.dst_y + area.rows});
}

void fill_screen(uint32_t value)
{
    BackBuffer bb;
    if (!back_buffer(&bb))
        return;
    for (int64_t y = 0; y < bb.height; ++y)
        std::fill_n(bb.pixels + size_t(y) * bb.step, size_t(bb.width), value);
}

void show_image(const char* path)
{
    Surface s{};
    if (load_image(path, &s, 0, 0, 1) == 0) {
        blit_fullscreen(&s);
        fb_update(fb_get_screen());
    }
    surface_free(&s);
}

void screen_update()
{
    fb_update(fb_get_screen());
}
