// The AVX2 rows, compiled with -mavx2 and run only where the processor has
// AVX2 (blend.cpp asks); the tail of a blend row goes to the SSE2 row, that
// of a split row to the scalar one.
#include <immintrin.h>

#include "graphics/blend_isa.h"

namespace {

// Eight packed R, G, B pixels (exactly 24 bytes read) as B, G, R, 0 words.
inline __m256i load_rgb8_avx2(const uint8_t* p)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));      // pixels 0..3 at 0..11
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));  // pixels 4..7 at 4..15
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 6, 5, 4, -1, 9, 8, 7,
                                           -1, 12, 11, 10, -1, 15, 14, 13, -1);
    return _mm256_shuffle_epi8(v, order);
}

inline __m256i blend_lanes_avx2(__m256i s, __m256i d, __m256i a)
{
    const __m256i ia = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, ia));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

inline void blend_group8_avx2(uint32_t* dst, const uint8_t* rgb, uint64_t a8)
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
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6,
                                            6, 6, 6, 7, 7, 7, 7);
    const __m256i a = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(a8)), spread);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = blend_lanes_avx2(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero),
                                        _mm256_unpacklo_epi8(a, zero));
    const __m256i hi = blend_lanes_avx2(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero),
                                        _mm256_unpackhi_epi8(a, zero));
    _mm256_storeu_si256(q, _mm256_or_si256(_mm256_andnot_si256(top, _mm256_packus_epi16(lo, hi)),
                                           _mm256_and_si256(top, d)));
}

}  // namespace

void blend_row_avx2(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n)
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

// Sixteen pixels a step, as four groups of four: one byte shuffle gives each
// group's 12 colour bytes followed by its 4 alpha bytes. The groups are
// stored 12 bytes apart, each store's last 4 bytes overwritten by the next
// one, so the step writes 4 bytes beyond its 48: the step runs only where
// those fall on the next pixels of the same row, which are written later.
void split_row_avx2(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    int32_t x = 0;
    for (; x + 18 <= n; x += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(rgba + 4 * x);
        const __m128i g0 = _mm_shuffle_epi8(_mm_loadu_si128(in), order);
        const __m128i g1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), order);
        const __m128i g2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), order);
        const __m128i g3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), order);
        uint8_t* out = rgb + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), g0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), g1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), g2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), g3);
        const __m128i a01 = _mm_unpackhi_epi32(g0, g1);  // the alpha words are the fourth of each group
        const __m128i a23 = _mm_unpackhi_epi32(g2, g3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + x), _mm_unpackhi_epi64(a01, a23));
    }
    split_row_scalar(rgba + 4 * x, rgb + 3 * x, alpha + x, n - x);
}

namespace {

// x / 255, rounded down, in 16-bit lanes holding at most 255 * 255.
inline __m256i div255_avx2(__m256i x)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

struct TextColourAvx2 {
    __m256i c16;    // the colour's four bytes widened, twice in each half
    __m256i top;    // the colour's top byte in every word
    __m256i ca16;   // the colour's alpha in every 16-bit lane
    __m256i words;  // the colour word in every lane
    bool scaled;    // alpha below 255: coverage is scaled first
};

// Eight words of text from the words d and the coverage bytes a8.
inline __m256i text8_avx2(__m256i d, uint64_t a8, const TextColourAvx2& k)
{
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6,
                                            6, 6, 6, 7, 7, 7, 7);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(a8)), spread);
    __m256i alo = _mm256_unpacklo_epi8(a, zero), ahi = _mm256_unpackhi_epi8(a, zero);
    if (k.scaled) {
        alo = div255_avx2(_mm256_mullo_epi16(alo, k.ca16));
        ahi = div255_avx2(_mm256_mullo_epi16(ahi, k.ca16));
    }
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i lo = div255_avx2(
        _mm256_add_epi16(_mm256_mullo_epi16(k.c16, alo),
                         _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(full, alo))));
    const __m256i hi = div255_avx2(
        _mm256_add_epi16(_mm256_mullo_epi16(k.c16, ahi),
                         _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(full, ahi))));
    // The low bytes' blend gives d exactly where the coverage is 0 and c
    // where it is 255; only the top byte differs between the cases.
    const __m256i blended = _mm256_or_si256(_mm256_andnot_si256(k.top, _mm256_packus_epi16(lo, hi)),
                                            _mm256_and_si256(k.top, k.words));
    const __m256i empty = _mm256_cmpeq_epi32(_mm256_packus_epi16(alo, ahi), zero);
    return _mm256_blendv_epi8(blended, d, empty);
}

}  // namespace

// Eight words a step. A row whose length is no multiple of 8 ends with a
// group that overlaps the one before it: computed from the words as they
// were, before any store, and stored last, it writes the overlap with the
// same words again. An empty row costs a load and a test per group.
void text_row_avx2(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* coverage, ptrdiff_t coverage_step, uint32_t colour,
                   int32_t n, int32_t rows)
{
    if (n < 8) {
        text_row_scalar(dst, dst_step, coverage, coverage_step, colour, n, rows);
        return;
    }
    const uint32_t ca = colour >> 24;
    const __m256i words = _mm256_set1_epi32(static_cast<int>(colour));
    const TextColourAvx2 k{_mm256_unpacklo_epi8(words, _mm256_setzero_si256()),
                           _mm256_set1_epi32(static_cast<int>(TOP_BYTE)), _mm256_set1_epi16(static_cast<short>(ca)),
                           words, ca != 255};
    const int32_t last = n - 8;
    const bool ragged = (n & 7) != 0;
    for (int32_t y = 0; y < rows; ++y, dst += dst_step, coverage += coverage_step) {
        const uint64_t a_last = ragged ? load_u64(coverage + last) : 0;
        __m256i* const q_last = reinterpret_cast<__m256i*>(dst + last);
        __m256i out_last = _mm256_setzero_si256();
        if (a_last != 0)
            out_last = text8_avx2(_mm256_loadu_si256(q_last), a_last, k);
        for (int32_t j = 0; j + 8 <= n; j += 8) {
            const uint64_t a8 = load_u64(coverage + j);
            if (a8 == 0)
                continue;
            __m256i* q = reinterpret_cast<__m256i*>(dst + j);
            if (a8 == ~uint64_t(0) && !k.scaled)
                _mm256_storeu_si256(q, words);
            else
                _mm256_storeu_si256(q, text8_avx2(_mm256_loadu_si256(q), a8, k));
        }
        if (a_last != 0)
            _mm256_storeu_si256(q_last, out_last);
    }
}
