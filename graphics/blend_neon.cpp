// The NEON row, compiled with -mfpu=neon and run only where the kernel
// reports NEON (blend.cpp asks). Plain intrinsics and internal helpers only:
// see graphics/blend_isa.h.
#include <arm_neon.h>

#include "graphics/blend_isa.h"

void blend_row_neon(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
{
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const uint64_t a8 = load_u64(alpha + j);
        if (a8 == 0)
            continue;
        uint8_t* d8 = reinterpret_cast<uint8_t*>(dst + j);
        const uint8x8x3_t s = vld3_u8(rgb + 3 * j);  // R, G, B planes
        uint8x8x4_t d = vld4_u8(d8);                 // B, G, R, top planes
        if (a8 == ~uint64_t(0)) {
            d.val[0] = s.val[2];
            d.val[1] = s.val[1];
            d.val[2] = s.val[0];
        } else {
            const uint8x8_t a = vld1_u8(alpha + j);
            const uint8x8_t ia = vmvn_u8(a);
            for (int k = 0; k < 3; ++k) {
                // x / 255 as (x + 1 + (x >> 8)) >> 8, exact for x <= 65025.
                uint16x8_t x = vmlal_u8(vmull_u8(s.val[2 - k], a), d.val[k], ia);
                x = vaddq_u16(vsraq_n_u16(x, x, 8), vdupq_n_u16(1));
                d.val[k] = vshrn_n_u16(x, 8);
            }
        }
        vst4_u8(d8, d);
    }
    blend_row_scalar(dst + j, rgb + 3 * j, alpha + j, n - j);
}
