// Shared by the graphics tests: a Screen over a plain buffer, a scratch
// directory, and PNG/JPEG fixture writers on the real libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Screen described as a plain buffer of `step` words a row.
struct TestScreen {
    std::vector<uint32_t> words;
    uint32_t width = 0, height = 0, step = 0;
    TestScreen(uint32_t w, uint32_t h, uint32_t row_step = 0, uint32_t fill = 0);
    ~TestScreen();  // leaves the Screen released (all zero)
    uint32_t& at(uint32_t x, uint32_t y) { return words[size_t(y) * step + x]; }
};

// A fresh directory under the temporary directory, removed with its files.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

struct PngPicture {
    uint32_t width = 1, height = 1;
    int colour_type = 2;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlace = false;
    std::vector<uint8_t> samples;  // rows packed as the file stores them (16-bit big-endian)
    std::vector<uint8_t> palette;  // R, G, B triples
    std::vector<uint8_t> trns;     // palette alphas, or one grey / R, G, B 16-bit key
};
void write_png(const std::string& path, const PngPicture& pic);

// A baseline JPEG of R, G, B pixels; `exif` adds an APP1 Exif segment in place
// of the JFIF one, so the file starts FF D8 FF E1 and has no "JFIF" at 6.
void write_jpeg(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                bool exif = false);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);
