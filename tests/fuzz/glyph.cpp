// Font images: the glyph image reader (load_glyph_image through
// gr_init_font) and the text drawing with the Font it makes, normal and
// bold, on a small target.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "graphics/draw.h"
#include "graphics/font.h"

namespace {

constexpr int32_t TARGET_W = 640, TARGET_H = 96;
std::vector<uint32_t> target(size_t(TARGET_W) * TARGET_H);

// Every byte value but 0, in lines of 32 that an 18-pixel font draws whole.
std::vector<std::string> all_codes()
{
    std::vector<std::string> lines;
    for (int c = 1; c < 256; c++) {
        if (c % 32 == 1)
            lines.emplace_back();
        lines.back().push_back(char(c));
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The target of the text drawing (its own font is the built-in one: the
    // font file's fixed path does not exist here).
    gr_init(TARGET_W, TARGET_H, TARGET_W * 4, 32, target.data());
    set_colour(255, 255, 255, 255);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile& file = fuzz_file();
    file.set(data, size);

    Font* font = nullptr;
    const int r = gr_init_font(file.path().c_str(), &font);
    FUZZ_CHECK(r <= 0 && r >= -8);
    if (r != 0) {
        FUZZ_CHECK(font == nullptr);
        return 0;
    }
    const Bitmap* g = font->glyphs;
    FUZZ_CHECK(g && g->pixels && g->bytes_per_pixel == 1 && g->row_length == g->width);
    FUZZ_CHECK(font->glyph_width == g->width / 96 && font->glyph_height == g->height / 2);
    static const std::vector<std::string> lines = all_codes();
    for (const std::string& line : lines)
        for (uint8_t bold : {0, 1})
            gr_text(font, 3, 40 * bold, line.c_str(), bold);
    font_free(font);
    return 0;
}
