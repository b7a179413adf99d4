// Shared by the graphics tests: a Screen over a plain buffer, a scratch
// directory, and PNG/JPEG fixture writers on the real libraries.
#pragma once

#include <cstdint>
#include <functional>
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

// How write_jpeg encodes: the sampling factors of the luma component (2 x 2
// is the library's default 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4), a
// progressive file, or one grey component (from the red samples).
struct JpegKind {
    int h_samp = 2, v_samp = 2;
    bool progressive = false;
    bool grey = false;
};

// A JPEG of R, G, B pixels, baseline unless `kind` says otherwise; `exif`
// adds an APP1 Exif segment in place of the JFIF one, so the file starts FF
// D8 FF E1 and has no "JFIF" at 6.
void write_jpeg(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                bool exif = false, const JpegKind& kind = {});

// Deterministic pseudo-random bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

// What `run` did in a child process of its own: its result, what it printed
// (standard output, then standard error) and how far the child's address
// space grew beyond its size at the start (VmPeak against VmSize, in bytes).
// The growth shows an allocation even when it failed or was never touched,
// under any allocator; under user-mode emulation it stays 0.
struct ChildRun {
    int result = -100;
    std::string printed;
    int64_t grown = -1;
};
ChildRun run_in_child(const std::function<int()>& run);

// A small picture's file with the size in its header replaced: a PNG's IHDR
// or a JPEG's frame header (baseline, or progressive at full colour
// resolution). The data stays that
// of the small picture, so a decoder that believes the header runs out of
// data long before the picture ends.
std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height, uint8_t colour_type);
// A 16 x 16 grey PNG's signature and header followed by a text chunk that
// claims `length` bytes and holds one.
std::vector<uint8_t> png_claiming_chunk(uint32_t length);
std::vector<uint8_t> jpeg_claiming(uint32_t width, uint32_t height, bool progressive);
