// Picture files for the tests, written by the real libpng and libjpeg. A
// writer that fails throws std::runtime_error; the file's directories are
// made first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngPicture {
    uint32_t width = 1, height = 1;
    int colour_type = 2;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlace = false;
    std::vector<uint8_t> samples;  // rows packed as the file stores them (16-bit big-endian)
    std::vector<uint8_t> palette;  // R, G, B triples
    std::vector<uint8_t> trns;     // palette alphas, or one grey / R, G, B 16-bit key
};
std::vector<uint8_t> encode_png(const PngPicture& pic);
void write_png(const std::string& path, const PngPicture& pic);

// An 8-bit RGBA picture of the rows `rgba`, and one of a single colour.
PngPicture rgba_png(uint32_t width, uint32_t height, std::vector<uint8_t> rgba);
PngPicture flat_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);

struct JpegOptions {
    int quality = 95;
    // An APP1 Exif segment in place of the JFIF one: the file starts
    // FF D8 FF E1 and has no "JFIF" at 6.
    bool exif = false;
    // The sampling factors of the luma component: 2 x 2 is the library's
    // default 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4.
    int h_samp = 2, v_samp = 2;
    bool progressive = false;
    // One grey component, from the red samples.
    bool grey = false;
    // Progressive, one scan for every coefficient and bit of it (in place of
    // the library's ten or so): 631 scans a component, each one valid.
    bool every_scan = false;
};
// A JPEG of R, G, B pixels, baseline unless asked otherwise.
std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                                 const JpegOptions& options = {});
void write_jpeg(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                const JpegOptions& options = {});
// `width` x `height` R, G, B pixels of one colour.
std::vector<uint8_t> flat_rgb(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b);
