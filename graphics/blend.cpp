#include "graphics/blend.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

constexpr uint32_t TOP_BYTE = 0xFF000000u;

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

// Alpha bytes are read as whole words so that a group of fully transparent
// or fully opaque pixels costs one compare.
inline uint32_t load_u32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load_u64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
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

#if defined(__SSE2__)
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
    const __m128i x_odd = _mm_add_epi16(_mm_mullo_epi16(s_odd, a_odd), _mm_mullo_epi16(d_odd, _mm_xor_si128(a_odd, even)));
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

#define AVX2 __attribute__((target("avx2")))

// Eight packed R, G, B pixels (exactly 24 bytes read) as B, G, R, 0 words.
AVX2 inline __m256i load_rgb8_avx2(const uint8_t* p)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));      // pixels 0..3 at 0..11
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));  // pixels 4..7 at 4..15
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,
                                           6, 5, 4, -1, 9, 8, 7, -1, 12, 11, 10, -1, 15, 14, 13, -1);
    return _mm256_shuffle_epi8(v, order);
}

AVX2 inline __m256i blend_lanes_avx2(__m256i s, __m256i d, __m256i a)
{
    const __m256i ia = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, ia));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

AVX2 inline void blend_group8_avx2(uint32_t* dst, const uint8_t* rgb, uint64_t a8)
{
    if (a8 == 0)
        return;
    __m256i* q = reinterpret_cast<__m256i*>(dst);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(TOP_BYTE));
    const __m256i d = _mm256_loadu_si256(q);
    const __m256i s = load_rgb8_avx2(rgb);
    if (a8 == ~uint64_t(0)) {
        _mm256_storeu_si256(q, _mm256_or_si256(s, _mm256_and_si256(d, top)));
        return;
    }
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                            4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m256i a = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(a8)), spread);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = blend_lanes_avx2(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero),
                                        _mm256_unpacklo_epi8(a, zero));
    const __m256i hi = blend_lanes_avx2(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero),
                                        _mm256_unpackhi_epi8(a, zero));
    _mm256_storeu_si256(q, _mm256_or_si256(_mm256_andnot_si256(top, _mm256_packus_epi16(lo, hi)),
                                           _mm256_and_si256(top, d)));
}

AVX2 void blend_row_avx2(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
{
    int32_t j = 0;
    for (; j + 32 <= n; j += 32) {
        const __m256i a32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + j));
        if (_mm256_testz_si256(a32, a32))
            continue;
        for (int32_t k = 0; k < 32; k += 8)
            blend_group8_avx2(dst + j + k, rgb + 3 * (j + k), load_u64(alpha + j + k));
    }
    for (; j + 8 <= n; j += 8)
        blend_group8_avx2(dst + j, rgb + 3 * j, load_u64(alpha + j));
    blend_row_sse2(dst + j, rgb + 3 * j, alpha + j, n - j);
}

#undef AVX2

}  // namespace

std::vector<BlendRowImpl> blend_row_impls()
{
    std::vector<BlendRowImpl> impls{{"scalar", blend_row_scalar}, {"sse2", blend_row_sse2}};
    if (__builtin_cpu_supports("avx2"))
        impls.push_back({"avx2", blend_row_avx2});
    return impls;
}

#elif defined(__ARM_NEON)
namespace {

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

}  // namespace

std::vector<BlendRowImpl> blend_row_impls()
{
    return {{"scalar", blend_row_scalar}, {"neon", blend_row_neon}};
}

#else

std::vector<BlendRowImpl> blend_row_impls()
{
    return {{"scalar", blend_row_scalar}};
}

#endif

namespace {

// The row behind blend_row; null until first use, when the fastest row this
// processor runs is taken unless blend_row_use chose one before.
std::atomic<BlendRowFn> chosen_row{nullptr};

}  // namespace

bool blend_row_use(const char* name)
{
    for (const BlendRowImpl& impl : blend_row_impls())
        if (std::strcmp(impl.name, name) == 0) {
            chosen_row.store(impl.fn, std::memory_order_relaxed);
            return true;
        }
    return false;
}

void blend_row(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
{
    BlendRowFn fn = chosen_row.load(std::memory_order_relaxed);
    if (!fn) {
        fn = blend_row_impls().back().fn;
        BlendRowFn expected = nullptr;
        if (!chosen_row.compare_exchange_strong(expected, fn, std::memory_order_relaxed))
            fn = expected;
    }
    fn(dst, rgb, alpha, n);
}

void blend_rows(uint32_t* dst_row, const uint8_t* src, int32_t rows, int32_t width,
                int32_t dst_step, int32_t dst_x_offset, const uint8_t* alpha)
{
    uint32_t* dst = dst_row + dst_x_offset / 4;
    for (int32_t y = 0; y < rows; ++y) {
        blend_row(dst, src, alpha, width);
        src += size_t(width) * 3;
        alpha += width;
        dst += dst_step;
    }
}

void copy_rows(uint32_t* dst_row, const uint8_t* src, int32_t rows, int32_t width,
               int32_t dst_step, int32_t dst_x_offset)
{
    uint32_t* dst = dst_row + dst_x_offset / 4;
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(dst, src, size_t(width) * 4);
        src += size_t(width) * 4;
        dst += dst_step;
    }
}
