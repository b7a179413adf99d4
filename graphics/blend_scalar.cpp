// The reference rows and the opaque copy, in plain C++ for every processor.
#include "graphics/blend.h"

#include <bit>

#include "graphics/blend_isa.h"

namespace {

inline uint32_t blend_pixel_scalar(uint32_t d, const uint8_t* p, uint32_t a)
{
    const uint32_t ia = 255 - a;
    const uint32_t b = (a * p[2] + ia * (d & 0xFF)) / 255;
    const uint32_t g = (a * p[1] + ia * ((d >> 8) & 0xFF)) / 255;
    const uint32_t r = (a * p[0] + ia * ((d >> 16) & 0xFF)) / 255;
    return (d & TOP_BYTE) | (r << 16) | (g << 8) | b;
}

// One word of text: the coverage a already scaled by the colour's alpha.
inline uint32_t text_pixel(uint32_t c, uint32_t a, uint32_t d)
{
    if (a == 255)
        return c;
    if (a == 0)
        return d;
    const uint32_t ia = 255 - a;
    uint32_t out = c & TOP_BYTE;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t dk = (d >> shift) & 0xFF, ck = (c >> shift) & 0xFF;
        out |= ((ia * dk + a * ck) / 255) << shift;
    }
    return out;
}

inline uint32_t opaque_pixel(uint32_t d, const uint8_t* p)
{
    return (d & TOP_BYTE) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

}  // namespace

void blend_row_scalar(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
{
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t a = alpha[j];
        if (a == 0)
            continue;
        dst[j] = a == 255 ? opaque_pixel(dst[j], rgb + 3 * j) : blend_pixel_scalar(dst[j], rgb + 3 * j, a);
    }
}

void copy_rgb_row(uint32_t* dst, const uint8_t* rgb, int32_t n)
{
    for (int32_t j = 0; j < n; ++j)
        dst[j] = opaque_pixel(dst[j], rgb + 3 * j);
}

// Four pixels at a time as words where they are little-endian.
void split_row_scalar(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n)
{
    int32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= n; x += 4, rgba += 16, rgb += 12) {
            uint32_t p[4];
            std::memcpy(p, rgba, sizeof p);
            // Each word stored on its own: a store of the three as one block
            // would go through the stack and stall on the reload.
            const uint32_t c0 = (p[0] & 0xFFFFFFu) | p[1] << 24;
            const uint32_t c1 = (p[1] >> 8 & 0xFFFFu) | p[2] << 16;
            const uint32_t c2 = (p[2] >> 16 & 0xFFu) | p[3] << 8;
            const uint32_t a = p[0] >> 24 | (p[1] >> 24) << 8 | (p[2] >> 24) << 16 | (p[3] & 0xFF000000u);
            std::memcpy(rgb, &c0, 4);
            std::memcpy(rgb + 4, &c1, 4);
            std::memcpy(rgb + 8, &c2, 4);
            std::memcpy(alpha + x, &a, 4);
        }
    }
    for (; x < n; ++x, rgba += 4, rgb += 3) {
        rgb[0] = rgba[0];
        rgb[1] = rgba[1];
        rgb[2] = rgba[2];
        alpha[x] = rgba[3];
    }
}

namespace {

void text_line_scalar(uint32_t* dst, const uint8_t* coverage, uint32_t colour, int32_t n)
{
    const uint32_t ca = colour >> 24;
    for (int32_t j = 0; j < n; ++j) {
        // Eight empty coverage bytes at a time cost one compare.
        if ((j & 7) == 0 && j + 8 <= n && load_u64(coverage + j) == 0) {
            j += 7;
            continue;
        }
        uint32_t a = coverage[j];
        if (a == 0)
            continue;
        if (ca != 255)
            a = a * ca / 255;
        dst[j] = text_pixel(colour, a, dst[j]);
    }
}

}  // namespace

void text_row_scalar(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* coverage, ptrdiff_t coverage_step,
                     uint32_t colour, int32_t n, int32_t rows)
{
    for (int32_t y = 0; y < rows; ++y, dst += dst_step, coverage += coverage_step)
        text_line_scalar(dst, coverage, colour, n);
}
