// The SSE2 row, for every x86-64 processor.
#include <immintrin.h>

#include "graphics/blend_isa.h"

namespace {

// SSE2 has no byte shuffle, so everything below works on 16-bit lanes split
// into the even bytes of each word (blue, red) and the odd ones (green, top),
// which plain shifts and masks reach without going through the shuffle unit.

// Swaps the 16-bit halves of each word.
inline __m128i swap_halves(__m128i v)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
}

inline __m128i load_word(const uint8_t* p)
{
    return _mm_cvtsi32_si128(static_cast<int>(load_u32(p)));
}

// Four packed R, G, B pixels as words R | G << 8 | B << 16 | junk << 24.
// Each word is read as four bytes, the fourth belonging to the next pixel;
// with `at_end` the last pixel is read one byte early instead, so that
// nothing past the twelfth byte is touched.
template <bool at_end>
inline __m128i load_rgb4(const uint8_t* p)
{
    const __m128i p3 = at_end ? _mm_srli_epi32(load_word(p + 8), 8) : load_word(p + 9);
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load_word(p), load_word(p + 3)),
                              _mm_unpacklo_epi32(load_word(p + 6), p3));
}

// R | G << 8 | B << 16 words as B, G, R with the destination's top byte.
inline __m128i opaque4(__m128i q, __m128i d)
{
    const __m128i swapped = swap_halves(q);  // B, junk, R, G
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(swapped, _mm_set1_epi32(0x00FF00FF)),
                                     _mm_and_si128(q, _mm_set1_epi32(0x0000FF00))),
                        _mm_and_si128(d, _mm_set1_epi32(static_cast<int>(TOP_BYTE))));
}

// The blend of four pixels; `a2` holds each pixel's alpha in both 16-bit
// halves of its word. The odd lanes carry alpha 0 for the top byte, which
// therefore comes out as 255 * top / 255, unchanged.
inline __m128i blend4(__m128i q, __m128i d, __m128i a2)
{
    const __m128i even = _mm_set1_epi32(0x00FF00FF);
    const __m128i s_even = _mm_and_si128(_mm_or_si128(_mm_slli_epi32(q, 16), _mm_srli_epi32(q, 16)), even);
    const __m128i s_odd = _mm_srli_epi16(q, 8);
    const __m128i d_even = _mm_and_si128(d, even);
    const __m128i d_odd = _mm_srli_epi16(d, 8);
    const __m128i a_odd = _mm_and_si128(a2, _mm_set1_epi32(0xFFFF));
    // 255 - a is a ^ 255 on bytes.
    const __m128i x_even = _mm_add_epi16(_mm_mullo_epi16(s_even, a2), _mm_mullo_epi16(d_even, _mm_xor_si128(a2, even)));
    const __m128i x_odd = _mm_add_epi16(_mm_mullo_epi16(s_odd, a_odd),
                                        _mm_mullo_epi16(d_odd, _mm_xor_si128(a_odd, even)));
    // The sums are at most 65025, for which (x * 0x8081) >> 23 is exactly
    // x / 255; the odd results are wanted one byte up, so shift by 7 - 8.
    const __m128i m = _mm_set1_epi16(static_cast<short>(0x8081));
    const __m128i r_even = _mm_srli_epi16(_mm_mulhi_epu16(x_even, m), 7);
    const __m128i y_odd = _mm_mulhi_epu16(x_odd, m);
    const __m128i r_odd = _mm_and_si128(_mm_add_epi16(y_odd, y_odd), _mm_set1_epi16(static_cast<short>(0xFF00)));
    return _mm_or_si128(r_even, r_odd);
}

// One group of four pixels whose alpha bytes are not all 0 or all 255
// (either still gives the right bytes), alpha spread by spread_alpha.
template <bool at_end>
inline void blend_group4(uint32_t* dst, const uint8_t* rgb, __m128i a2)
{
    __m128i* q = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(q, blend4(load_rgb4<at_end>(rgb), _mm_loadu_si128(q), a2));
}

template <bool at_end>
inline void opaque_group4(uint32_t* dst, const uint8_t* rgb)
{
    __m128i* q = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(q, opaque4(load_rgb4<at_end>(rgb), _mm_loadu_si128(q)));
}

// Group g of a block of sixteen pixels; bit g of zero4 / full4 is set when
// the group's alpha bytes are all 0 / all 255, a8 holds the group's half of
// the block's alpha as 16-bit lanes.
template <int g, bool at_end>
inline void blend_block_group(uint32_t* dst, const uint8_t* rgb, __m128i a8, uint32_t zero4, uint32_t full4)
{
    constexpr bool last = at_end && g == 3;
    if (zero4 & (1u << g))
        return;
    if (full4 & (1u << g)) {
        opaque_group4<last>(dst + 4 * g, rgb + 12 * g);
        return;
    }
    const __m128i a2 = g & 1 ? _mm_unpackhi_epi16(a8, a8) : _mm_unpacklo_epi16(a8, a8);
    blend_group4<last>(dst + 4 * g, rgb + 12 * g, a2);
}

// Bit g set when alpha word g of the block equals `value`.
inline uint32_t groups_equal(__m128i a16, __m128i value)
{
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a16, value))));
}

template <bool at_end>
inline void blend_step16(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha)
{
    const __m128i a16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha));
    const uint32_t zero4 = groups_equal(a16, _mm_setzero_si128());
    if (zero4 == 15)
        return;
    const uint32_t full4 = groups_equal(a16, _mm_set1_epi8(-1));
    if (full4 == 15) {
        for (int g = 0; g < 3; ++g)
            opaque_group4<false>(dst + 4 * g, rgb + 12 * g);
        opaque_group4<at_end>(dst + 12, rgb + 36);
        return;
    }
    const __m128i lo = _mm_unpacklo_epi8(a16, _mm_setzero_si128());
    const __m128i hi = _mm_unpackhi_epi8(a16, _mm_setzero_si128());
    if ((zero4 | full4) == 0) {
        // Soft edges and gradients: no group to skip or copy, so no tests.
        blend_group4<false>(dst, rgb, _mm_unpacklo_epi16(lo, lo));
        blend_group4<false>(dst + 4, rgb + 12, _mm_unpackhi_epi16(lo, lo));
        blend_group4<false>(dst + 8, rgb + 24, _mm_unpacklo_epi16(hi, hi));
        blend_group4<at_end>(dst + 12, rgb + 36, _mm_unpackhi_epi16(hi, hi));
        return;
    }
    blend_block_group<0, at_end>(dst, rgb, lo, zero4, full4);
    blend_block_group<1, at_end>(dst, rgb, lo, zero4, full4);
    blend_block_group<2, at_end>(dst, rgb, hi, zero4, full4);
    blend_block_group<3, at_end>(dst, rgb, hi, zero4, full4);
}

}  // namespace

void blend_row_sse2(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
{
    int32_t j = 0;
    // While a pixel follows the block its last word may be read whole.
    for (; j + 16 < n; j += 16)
        blend_step16<false>(dst + j, rgb + 3 * j, alpha + j);
    if (j + 16 == n) {
        blend_step16<true>(dst + j, rgb + 3 * j, alpha + j);
        return;
    }
    for (; j + 4 <= n; j += 4) {
        const uint32_t a4 = load_u32(alpha + j);
        if (a4 == 0)
            continue;
        if (a4 == 0xFFFFFFFFu) {
            opaque_group4<true>(dst + j, rgb + 3 * j);
            continue;
        }
        __m128i a2 = _mm_cvtsi32_si128(static_cast<int>(a4));
        a2 = _mm_unpacklo_epi8(a2, _mm_setzero_si128());
        blend_group4<true>(dst + j, rgb + 3 * j, _mm_unpacklo_epi16(a2, a2));
    }
    blend_row_scalar(dst + j, rgb + 3 * j, alpha + j, n - j);
}
