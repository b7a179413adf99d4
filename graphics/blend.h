// The row loops behind the positioned blits: the alpha blend of 3-byte R, G, B
// pixels over back-buffer words, and the plain copies. The blits, blend_rows
// and copy_rows share the loops blend_rect and copy_rect. Beside them the
// split of a decoded R, G, B, A row into the two planes that the blend reads.
//
// The blend of one destination byte d with source s and alpha a is
// (a * s + (255 - a) * d) / 255, rounded down, on blue, green and red; the
// top byte of the destination word is left as it was. Every vector row gives
// exactly the bytes of blend_row_scalar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One row of n pixels: rgb holds n * 3 bytes, alpha n bytes, dst n words.
using BlendRowFn = void (*)(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n);

// The reference row, one pixel at a time.
void blend_row_scalar(uint32_t* dst, const uint8_t* rgb, const uint8_t* alpha, int32_t n);

struct BlendRowImpl {
    const char* name;
    BlendRowFn fn;
};
// Every row built into the program that this processor can run, the scalar
// reference first.
std::vector<BlendRowImpl> blend_row_impls();

// Makes blend_rows and the blits use the row of blend_row_impls() with this
// name, to measure or test one row through the callers; false, changing
// nothing, when no such row runs here. By default they use the fastest row
// this processor runs, chosen once, at first use, from its features (AVX2 on
// x86-64, NEON on 32-bit ARM).
bool blend_row_use(const char* name);

// The name, in blend_row_impls(), of the row that blend_rows runs.
const char* blend_row_name();

// n R, G, B pixels written as opaque: the top byte of each word is kept.
void copy_rgb_row(uint32_t* dst, const uint8_t* rgb, int32_t n);

// `rows` rows of `width` pixels from a source whose rows start `src_step`
// pixels apart (rgb 3 bytes, alpha 1 byte a pixel) onto dst, whose rows are
// `dst_step` words apart; a null alpha writes the pixels as opaque. No
// clipping: the caller keeps the rectangle inside both.
void blend_rect(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* rgb, const uint8_t* alpha, ptrdiff_t src_step,
                int32_t width, int32_t rows);
// The same for 4-byte source pixels copied unchanged.
void copy_rect(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* words, ptrdiff_t src_step, int32_t width,
               int32_t rows);

// blend_rect over packed source rows (width * 3 and width bytes): `rows`
// rows of `width` pixels; the destination starts at word dst_x_offset / 4 of
// dst_row and advances dst_step words a row. No clipping: the caller keeps
// the rectangle inside the destination.
void blend_rows(uint32_t* dst_row, const uint8_t* src, int32_t rows, int32_t width, int32_t dst_step,
                int32_t dst_x_offset, const uint8_t* alpha);
// copy_rect over packed source rows (width * 4 bytes).
void copy_rows(uint32_t* dst_row, const uint8_t* src, int32_t rows, int32_t width, int32_t dst_step,
               int32_t dst_x_offset);

// One decoded row of n R, G, B, A pixels (n * 4 bytes) split into n R, G, B
// pixels and n alpha bytes; nothing is written beyond the two. The row is
// chosen with the blend row, from the same features.
using SplitRowFn = void (*)(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n);
void split_row(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n);

struct SplitRowImpl {
    const char* name;
    SplitRowFn fn;
};
// Every split row that this processor can run, the scalar reference first
// and the one split_row runs last.
std::vector<SplitRowImpl> split_row_impls();

// Text: `rows` rows of n glyph coverage bytes (rows coverage_step bytes
// apart) blended in `colour` (alpha << 24 | red << 16 | green << 8 | blue)
// over rows of n words (dst_step words apart), by the text drawing's rule:
// the coverage a is first scaled by the colour's alpha ca (a * ca / 255,
// rounded down, when ca is not 255); a = 0 leaves the word, a = 255 writes
// the colour word itself, any other a gives each low byte
// ((255 - a) * d + a * c) / 255, rounded down, and the colour's top byte.
// Runs of zero coverage are skipped. The rows of a whole glyph go in one call,
// so that the colour is prepared once. Chosen like the blend row, from the
// same features; every vector row gives exactly the words of text_row_scalar.
using TextRowFn = void (*)(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* coverage, ptrdiff_t coverage_step,
                           uint32_t colour, int32_t n, int32_t rows);
void text_row_scalar(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* coverage, ptrdiff_t coverage_step,
                     uint32_t colour, int32_t n, int32_t rows);
// The row that the text drawing runs.
TextRowFn text_row_fn();

struct TextRowImpl {
    const char* name;
    TextRowFn fn;
};
// Every text row that this processor can run, the scalar reference first and
// the fastest last.
std::vector<TextRowImpl> text_row_impls();
// Makes the text drawing use the row of text_row_impls() with this name; false,
// changing nothing, when no such row runs here.
bool text_row_use(const char* name);
const char* text_row_name();
