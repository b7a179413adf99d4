// Picture files (PNG, JPEG) decoded into R, G, B bytes and an alpha plane.
#pragma once

#include <cstddef>
#include <cstdint>

struct Surface;

// Decodes `path` into the Surface's width, height, rgb (malloc'd, width *
// height * 3 bytes) and alpha (malloc'd width * height bytes, or null without
// transparency); the other fields are not touched. 0 on success; 1 when no
// format matched or its probe failed; -1 when memory ran out (the JPEG
// library's own included) or the data is damaged (a JPEG of more than 500
// scans counts as damaged). On failure the Surface is unchanged, nothing
// stays allocated and one line is printed on standard error. The file is
// opened once.
int decode_image(const char* path, Surface* surface);

// decode_image for a picture that is to be converted for a Screen of 24 or
// 32 bits a pixel. A JPEG is decoded straight into the converted form, the
// Screen's XRGB8888 words with the top byte 0xFF (`pixels`, malloc'd width *
// height * 4 bytes; `rgb` stays null), so that no 3-byte copy is held beside
// them; any other picture comes back as from decode_image, for the caller to
// convert. Results, lines and the failure contract are decode_image's.
int decode_image_xrgb(const char* path, Surface* surface);

// width * height * bytes, or false when it does not fit in size_t (32-bit
// on the console) or a side is not positive.
bool picture_bytes(int32_t width, int32_t height, size_t bytes, size_t* out);

// The largest picture a load takes on. Sizes come from the file's header, so
// a file of a few bytes can claim any size; a picture is refused, before
// anything is allocated for it, when a side is longer than PICTURE_MAX_SIDE
// or when its pixels at 4 bytes each (the largest form a load holds: the
// converted pixels, or a PNG's rows with alpha) would take more than
// PICTURE_MAX_BYTES. decode_image gives such a picture the out-of-memory
// result, the glyph image loader its own (-8).
constexpr int64_t PICTURE_MAX_SIDE = 8192;
constexpr size_t PICTURE_MAX_BYTES = size_t(64) << 20;
bool picture_fits(int64_t width, int64_t height);

// Holds libpng to the same bounds while it reads `png`: no chunk buffer
// beyond PICTURE_MAX_BYTES (the chunks that the decoders do not use are not
// read at all), no side beyond `max_side`. The readers pass the library's
// own maximum and check picture_fits on the header's size before anything is
// allocated for the pixels, so that the result is the out-of-memory one.
struct png_struct_def;
void picture_png_limits(png_struct_def* png, uint32_t max_side);
