// Bare decodes with the libraries alone, rows read straight into one
// buffer: the baselines of the decode and start-up figures. Apart from the
// harness, the bare start-up program (bare_startup.cpp) links this alone,
// so that it holds nothing but the libraries and these decodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// JPEG to R, G, B (3 bytes a pixel); PNG to R, G, B or, when the file has
// alpha, R, G, B, A (channels 3 or 4). False after a message on failure.
bool bare_decode_jpeg(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height);
bool bare_decode_png(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height, int* channels);
// Either of the two, by the file name's extension.
bool bare_decode(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height, int* channels);
