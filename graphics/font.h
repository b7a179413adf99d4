// Fonts: the glyph image from the resource directory, or the built-in font.
#pragma once

#include <cstdint>
#include <cstdio>

#include "graphics/draw.h"

struct png_struct_def;
struct png_info_def;

// The state of one read of a glyph image; zero it before use.
struct PngReader {
    png_struct_def* png;
    png_info_def* info;
    uint32_t width;
    uint32_t height;
    uint8_t channels;  // 3 after a palette expansion
    FILE* file;
};

// Makes the text font: the font image, else the built-in 10 x 18 font. A
// font made before is released first.
void font_init();

// The font that font_init made (null before, or when even the built-in font
// could not be allocated).
Font* current_font();

// Loads a font image into a new Font stored through `out`. 0, or a negative
// load result: -1 cannot open (or no memory for the Font), -2 shorter than 8
// bytes, -3 not a PNG, -4/-5 library structures, -6 library error, -7 a kind
// of PNG that is not accepted, -8 no memory for the glyph Bitmap.
int gr_init_font(const char* path, Font** out);

// Reads a one-byte-per-pixel glyph image; `out` is set to null first and to
// the new Bitmap on success. Same results as gr_init_font.
int load_glyph_image(const char* path, Bitmap** out);

int png_reader_open(PngReader* reader, const char* path);
void png_reader_close(PngReader* reader);

// A Bitmap with `bytes` bytes of pixel memory, or null when either allocation
// fails. bitmap_free accepts null.
Bitmap* bitmap_alloc(size_t bytes);
void bitmap_free(Bitmap* bitmap);

// Finds the box of every cell of the font's glyph image (Font::boxes),
// replacing any found before; leaves boxes null when the cells do not fit the
// image or memory ran out.
void font_find_boxes(Font* font);

// Releases a Font, its glyph image and its boxes; accepts null.
void font_free(Font* font);

// The built-in font's glyph image decoded from its runs (960 x 18 coverage
// bytes); null when memory ran out.
Bitmap* builtin_glyph_image();
