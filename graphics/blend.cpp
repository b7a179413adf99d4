#include "graphics/blend.h"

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

// Four packed R, G, B pixels (exactly 12 bytes read) as B, G, R, 0 words.
inline __m128i load_rgb4_sse2(const uint8_t* p)
{
    const __m128i v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));      // bytes 0..7
    const __m128i v2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4));  // bytes 4..11
    const __m128i p01 = _mm_unpacklo_epi32(v1, _mm_srli_si128(v1, 3));
    const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v2, 2), _mm_srli_si128(v2, 5));
    const __m128i q = _mm_unpacklo_epi64(p01, p23);  // R | G << 8 | B << 16 | junk << 24
    const __m128i ff = _mm_set1_epi32(0xFF);
    const __m128i g = _mm_and_si128(q, _mm_set1_epi32(0xFF00));
    const __m128i r = _mm_slli_epi32(_mm_and_si128(q, ff), 16);
    const __m128i b = _mm_and_si128(_mm_srli_epi32(q, 16), ff);
    return _mm_or_si128(_mm_or_si128(r, g), b);
}

// (s * a + d * (255 - a)) / 255 on 8 16-bit lanes; the sum is at most 65025,
// for which (x * 0x8081) >> 23 is exactly x / 255.
inline __m128i blend_lanes_sse2(__m128i s, __m128i d, __m128i a)
{
    const __m128i ia = _mm_sub_epi16(_mm_set1_epi16(255), a);
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, ia));
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

inline __m128i blend4_sse2(__m128i s, __m128i d, uint32_t a4)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_cvtsi32_si128(static_cast<int>(a4));
    a = _mm_unpacklo_epi8(a, a);
    a = _mm_unpacklo_epi16(a, a);  // each pixel's four bytes hold its alpha
    const __m128i lo = blend_lanes_sse2(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero),
                                        _mm_unpacklo_epi8(a, zero));
    const __m128i hi = blend_lanes_sse2(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero),
                                        _mm_unpackhi_epi8(a, zero));
    const __m128i top = _mm_set1_epi32(static_cast<int>(TOP_BYTE));
    return _mm_or_si128(_mm_andnot_si128(top, _mm_packus_epi16(lo, hi)), _mm_and_si128(top, d));
}

inline void blend_group4_sse2(uint32_t* dst, const uint8_t* rgb, uint32_t a4)
{
    if (a4 == 0)
        return;
    __m128i* q = reinterpret_cast<__m128i*>(dst);
    const __m128i d = _mm_loadu_si128(q);
    const __m128i s = load_rgb4_sse2(rgb);
    if (a4 == 0xFFFFFFFFu) {
        _mm_storeu_si128(q, _mm_or_si128(s, _mm_and_si128(d, _mm_set1_epi32(static_cast<int>(TOP_BYTE)))));
        return;
    }
    _mm_storeu_si128(q, blend4_sse2(s, d, a4));
}

void blend_row_sse2(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
{
    int32_t j = 0;
    // Blocks of 16 pixels: whole blocks of alpha 0 (icons' surroundings) are
    // skipped with one test.
    for (; j + 16 <= n; j += 16) {
        const __m128i a16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + j));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(a16, _mm_setzero_si128())) == 0xFFFF)
            continue;
        for (int32_t k = 0; k < 16; k += 4)
            blend_group4_sse2(dst + j + k, rgb + 3 * (j + k), load_u32(alpha + j + k));
    }
    for (; j + 4 <= n; j += 4)
        blend_group4_sse2(dst + j, rgb + 3 * j, load_u32(alpha + j));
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

BlendRowFn choose_blend_row()
{
    return blend_row_impls().back().fn;
}

}  // namespace

void blend_row(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
{
    static const BlendRowFn best = choose_blend_row();
    best(dst, rgb, alpha, n);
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
