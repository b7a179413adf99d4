// Picture files (PNG, JPEG) decoded into R, G, B bytes and an alpha plane.
#pragma once

#include <cstddef>
#include <cstdint>

struct Surface;

// Decodes `path` into the Surface's width, height, rgb (malloc'd, width *
// height * 3 bytes) and alpha (malloc'd width * height bytes, or null without
// transparency); the other fields are not touched. 0 on success; 1 when no
// format matched or its probe failed; -1 when memory ran out or the data is
// damaged. On failure the Surface is unchanged, nothing stays allocated and
// one line is printed on standard error.
int decode_image(const char* path, Surface* surface);

// 1 when the first bytes look like the format, else 0.
int sniff_png(const char* path);
int sniff_jpeg(const char* path);

// Size from the file's header: 0, 1 (cannot open) or 2 (library error).
int probe_png(const char* path, int32_t* width, int32_t* height);
int probe_jpeg(const char* path, int32_t* width, int32_t* height);

// Decode into `rgb` (width * height * 3 bytes, sized from the probe). A file
// whose header no longer gives that size fails with 2 rather than writing a
// different amount. decode_png hands a new alpha plane to the caller through
// `alpha` when the picture has transparency (the caller frees it, also on
// failure); decode_jpeg never sets it. 0, 1 (cannot open) or 2.
int decode_png(const char* path, uint8_t* rgb, uint8_t** alpha, int32_t width, int32_t height);
int decode_jpeg(const char* path, uint8_t* rgb, uint8_t** alpha, int32_t width, int32_t height);

// width * height * bytes, or false when it does not fit in size_t (32-bit
// on the console) or a side is not positive.
bool picture_bytes(int32_t width, int32_t height, size_t bytes, size_t* out);
