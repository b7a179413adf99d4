// The NEON rows, compiled with -mfpu=neon and run only where the kernel
// reports NEON (blend.cpp asks). Plain intrinsics and internal helpers only:
// see graphics/blend_isa.h.
#include <arm_neon.h>

#include "graphics/blend_isa.h"

namespace {

// Eight pixels whose alpha bytes are all 255: the source planes replace the
// destination's, its top bytes stay.
inline void opaque8(uint32_t* dst, const uint8_t* rgb)
{
    uint8_t* d8 = reinterpret_cast<uint8_t*>(dst);
    const uint8x8x3_t s = vld3_u8(rgb);  // R, G, B planes
    uint8x8x4_t d = vld4_u8(d8);         // B, G, R, top planes
    d.val[0] = s.val[2];
    d.val[1] = s.val[1];
    d.val[2] = s.val[0];
    vst4_u8(d8, d);
}

// x = a * s + (255 - a) * d, at most 65025, in 16-bit lanes; the result
// x + (x >> 8) + 1 holds x / 255 exactly in its high byte.
inline uint16x8_t blend_sum(uint8x8_t s, uint16x8_t d, uint8x8_t a, uint16x8_t ia, uint16x8_t one)
{
    const uint16x8_t x = vmlaq_u16(vmull_u8(s, a), d, ia);
    return vaddq_u16(vsraq_n_u16(x, x, 8), one);
}

// Eight pixels of any alpha. The destination words are read as their 16-bit
// halves, B | G << 8 and R | top << 8, which reach 16-bit lanes with a mask
// or a shift instead of a de-interleave to bytes and a widening.
inline void blend8(uint32_t* dst, const uint8_t* rgb, uint8x8_t a, uint16x8_t one)
{
    uint16_t* d16 = reinterpret_cast<uint16_t*>(dst);
    const uint8x8x3_t s = vld3_u8(rgb);  // R, G, B planes
    uint16x8x2_t d = vld2q_u16(d16);
    const uint16x8_t low = vdupq_n_u16(0xFF);
    const uint16x8_t ia = veorq_u16(vmovl_u8(a), low);
    const uint16x8_t b = blend_sum(s.val[2], vandq_u16(d.val[0], low), a, ia, one);
    const uint16x8_t g = blend_sum(s.val[1], vshrq_n_u16(d.val[0], 8), a, ia, one);
    const uint16x8_t r = blend_sum(s.val[0], vandq_u16(d.val[1], low), a, ia, one);
    d.val[0] = vsriq_n_u16(g, b, 8);         // the high bytes of g and b
    d.val[1] = vsriq_n_u16(d.val[1], r, 8);  // the top byte and r's high byte
    vst2q_u16(d16, d);
}

}  // namespace

void blend_row_neon(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
{
    const uint16x8_t one = vdupq_n_u16(1);
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const uint64_t a8 = load_u64(alpha + j);
        if (a8 == 0)
            continue;
        if (a8 == ~uint64_t(0))
            opaque8(dst + j, rgb + 3 * j);
        else
            blend8(dst + j, rgb + 3 * j, vcreate_u8(a8), one);
    }
    blend_row_scalar(dst + j, rgb + 3 * j, alpha + j, n - j);
}

// Sixteen pixels a step: the loads and stores of interleaved planes do the
// whole split.
void split_row_neon(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n)
{
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const uint8x16x4_t p = vld4q_u8(rgba + 4 * x);
        vst3q_u8(rgb + 3 * x, uint8x16x3_t{{p.val[0], p.val[1], p.val[2]}});
        vst1q_u8(alpha + x, p.val[3]);
    }
    split_row_scalar(rgba + 4 * x, rgb + 3 * x, alpha + x, n - x);
}

namespace {

// x / 255, rounded down, for x at most 255 * 255: the high byte of
// x + (x >> 8) + 1.
inline uint8x8_t div255_neon(uint16x8_t x, uint16x8_t one)
{
    return vshrn_n_u16(vaddq_u16(vsraq_n_u16(x, x, 8), one), 8);
}

struct TextColourNeon {
    uint8x8_t b, g, r, top, ca;
    uint16x8_t one;
    bool scaled;
};

// Eight words of text from the words d (as B, G, R, top planes) and the
// coverage a.
inline uint8x8x4_t text8_neon(uint8x8x4_t d, uint8x8_t a, const TextColourNeon& k)
{
    if (k.scaled)
        a = div255_neon(vmull_u8(a, k.ca), k.one);
    const uint8x8_t ia = vmvn_u8(a);
    uint8x8x4_t out;
    out.val[0] = div255_neon(vmlal_u8(vmull_u8(k.b, a), d.val[0], ia), k.one);
    out.val[1] = div255_neon(vmlal_u8(vmull_u8(k.g, a), d.val[1], ia), k.one);
    out.val[2] = div255_neon(vmlal_u8(vmull_u8(k.r, a), d.val[2], ia), k.one);
    // The low bytes' blend gives d exactly where the coverage is 0 and c
    // where it is 255; only the top byte differs between the cases.
    out.val[3] = vbsl_u8(vceq_u8(a, vdup_n_u8(0)), d.val[3], k.top);
    return out;
}

}  // namespace

// Eight words a step; a row whose length is no multiple of 8 ends with a
// group that overlaps the one before it, computed from the words as they
// were and stored last (see text_row_avx2).
void text_row_neon(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* coverage, ptrdiff_t coverage_step, uint32_t colour,
                   int32_t n, int32_t rows)
{
    if (n < 8) {
        text_row_scalar(dst, dst_step, coverage, coverage_step, colour, n, rows);
        return;
    }
    const uint32_t ca = colour >> 24;
    const TextColourNeon k{vdup_n_u8(uint8_t(colour)),
                           vdup_n_u8(uint8_t(colour >> 8)),
                           vdup_n_u8(uint8_t(colour >> 16)),
                           vdup_n_u8(uint8_t(ca)),
                           vdup_n_u8(uint8_t(ca)),
                           vdupq_n_u16(1),
                           ca != 255};
    const uint32x4_t words = vdupq_n_u32(colour);
    const int32_t last = n - 8;
    const bool ragged = (n & 7) != 0;
    for (int32_t y = 0; y < rows; ++y, dst += dst_step, coverage += coverage_step) {
        uint8_t* const d_last = reinterpret_cast<uint8_t*>(dst + last);
        const uint64_t a_last = ragged ? load_u64(coverage + last) : 0;
        uint8x8x4_t out_last{};
        if (a_last != 0)
            out_last = text8_neon(vld4_u8(d_last), vcreate_u8(a_last), k);
        for (int32_t j = 0; j + 8 <= n; j += 8) {
            const uint64_t a8 = load_u64(coverage + j);
            if (a8 == 0)
                continue;
            if (a8 == ~uint64_t(0) && !k.scaled) {
                vst1q_u32(dst + j, words);
                vst1q_u32(dst + j + 4, words);
            } else {
                uint8_t* d8 = reinterpret_cast<uint8_t*>(dst + j);
                vst4_u8(d8, text8_neon(vld4_u8(d8), vcreate_u8(a8), k));
            }
        }
        if (a_last != 0)
            vst4_u8(d_last, out_last);
    }
}
