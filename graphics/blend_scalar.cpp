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
