// The blend rows of each instruction set, one source file each, every file
// compiled for its own set alone (graphics/CMakeLists.txt): nothing outside
// blend_neon.cpp may hold a NEON instruction, nothing outside blend_avx2.cpp
// an AVX2 one, so a processor without them runs everything else. blend.cpp
// lists the rows this processor runs and chooses among them.
//
// Every row has the signature of BlendRowFn and gives exactly the bytes of
// blend_row_scalar; every split row (SplitRowFn) those of split_row_scalar. The helpers below have internal linkage on
// purpose: an inline function with external linkage would be emitted by every file, each compiled for its own
// instruction set, and the linker would keep any one of those copies for all callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

void blend_row_scalar(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n);
void blend_row_sse2(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n);
void blend_row_avx2(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n);
void blend_row_neon(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n);
void split_row_scalar(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n);
void split_row_avx2(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n);
void split_row_neon(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n);
void text_row_scalar(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* coverage, ptrdiff_t coverage_step,
                     uint32_t colour, int32_t n, int32_t rows);
void text_row_avx2(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* coverage, ptrdiff_t coverage_step, uint32_t colour,
                   int32_t n, int32_t rows);
void text_row_neon(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* coverage, ptrdiff_t coverage_step, uint32_t colour,
                   int32_t n, int32_t rows);

namespace {

constexpr uint32_t TOP_BYTE = 0xFF000000u;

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
