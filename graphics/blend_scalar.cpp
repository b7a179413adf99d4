// The reference row and the opaque copy, in plain C++ for every processor.
#include "graphics/blend.h"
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
