// The resource set is data that the launcher trusts blindly: a full-screen
// picture of the wrong size is copied past the end of the back buffer, a
// PNG without alpha is blended as garbage, a WAV with extra chunks is played
// as noise. These tests hold the committed files to the shapes the code needs,
// reading them with the same libraries the launcher uses.

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "graphics/font_builtin.inc"

namespace {

constexpr int kScreenW = 1280;
constexpr int kScreenH = 720;

std::string res(const std::string& rel)
{
    return std::string(RES_DIR) + "/" + rel;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[1] << 8 | p[0]);
}

struct Png {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = -1, interlace = -1;
    std::vector<uint8_t> pixels;  // RGBA, or one grey byte a pixel for grey files
    int channels = 0;
    uint8_t alpha(uint32_t x, uint32_t y) const { return pixels[(size_t(y) * width + x) * 4 + 3]; }
};

// Header fields straight from IHDR (what the launcher's loaders switch on),
// pixels through libpng.
Png read_png(const std::string& path)
{
    Png p;
    std::vector<uint8_t> raw = read_file(path);
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (raw.size() < 33 || std::memcmp(raw.data(), sig, 8) != 0 || std::memcmp(raw.data() + 12, "IHDR", 4) != 0)
        return p;
    p.width = be32(raw.data() + 16);
    p.height = be32(raw.data() + 20);
    p.bit_depth = raw[24];
    p.colour_type = raw[25];
    p.interlace = raw[28];

    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, raw.data(), raw.size()))
        return p;
    img.format = p.colour_type == PNG_COLOR_TYPE_GRAY ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    p.channels = PNG_IMAGE_PIXEL_CHANNELS(img.format);
    p.pixels.resize(PNG_IMAGE_SIZE(img));
    // Linear-light conversion would alter coverage values; read them as stored.
    if (!png_image_finish_read(&img, nullptr, p.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return p;
    }
    p.ok = true;
    return p;
}

struct Jpeg {
    bool ok = false;
    unsigned width = 0, height = 0;
    int components = 0;
    bool progressive = true;
    bool jfif = false;
};

Jpeg read_jpeg_header(const std::string& path)
{
    Jpeg j;
    std::vector<uint8_t> raw = read_file(path);
    if (raw.size() < 4)
        return j;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, raw.data(), raw.size());
    // The files are our own and well formed; a corrupt one ends the test program,
    // which ctest reports as a failure.
    jpeg_read_header(&cinfo, TRUE);
    j.ok = true;
    j.width = cinfo.image_width;
    j.height = cinfo.image_height;
    j.components = cinfo.num_components;
    j.progressive = cinfo.progressive_mode;
    j.jfif = cinfo.saw_JFIF_marker;
    jpeg_destroy_decompress(&cinfo);
    return j;
}

struct Rect {
    int x, y, w, h;
    bool inside_screen() const { return x >= 0 && y >= 0 && x + w <= kScreenW && y + h <= kScreenH; }
    bool overlaps(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
    bool contains(const Rect& o) const { return o.x >= x && o.y >= y && o.x + o.w <= x + w && o.y + o.h <= y + h; }
};

}  // namespace

TEST(ResourcePictures, FullScreenPicturesAreBaselineJfifOfTheScreenSize)
{
    for (const char* name : {"background.jpg", "game_prev.jpg", "legal.jpg", "browser_bg.jpg"}) {
        SCOPED_TRACE(name);
        Jpeg j = read_jpeg_header(res(std::string("images/") + name));
        ASSERT_TRUE(j.ok);
        EXPECT_EQ(j.width, unsigned(kScreenW));
        EXPECT_EQ(j.height, unsigned(kScreenH));
        EXPECT_EQ(j.components, 3);
        EXPECT_FALSE(j.progressive);
        EXPECT_TRUE(j.jfif);
    }
}

// The menu blends only the highlighted game over the background, so each
// picture must stay inside its own place and hide the dimmed tile under it.
TEST(ResourcePictures, GameTilesFitTheirPlacesAndCoverTheTileBody)
{
    const int pos[6][2] = {{90, 188}, {359, 190}, {650, 191}, {87, 418}, {364, 418}, {627, 418}};
    std::vector<Rect> rects;
    for (int g = 0; g < 6; ++g) {
        SCOPED_TRACE(g);
        Png p = read_png(res("images/game_" + std::to_string(g) + ".png"));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(p.bit_depth, 8);
        Rect r{pos[g][0], pos[g][1], int(p.width), int(p.height)};
        EXPECT_TRUE(r.inside_screen());
        for (const Rect& o : rects)
            EXPECT_FALSE(r.overlaps(o));
        rects.push_back(r);
        EXPECT_EQ(p.alpha(0, 0), 0) << "corners must be transparent";
        for (uint32_t y = 20; y + 20 < p.height; ++y)
            for (uint32_t x = 20; x + 20 < p.width; ++x)
                ASSERT_EQ(p.alpha(x, y), 255) << "tile body not opaque at " << x << "," << y;
    }
}

// The dialog draws the option texts first and the frame over them: the frame
// must enclose a 13-glyph bold label (234 x 32) at either option and let it
// show through.
TEST(ResourcePictures, DialogFrameEnclosesEitherOptionAndLeavesTheTextVisible)
{
    Png p = read_png(res("images/messagebox_sel.png"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    const struct {
        Rect frame_at, text;
    } cases[] = {
        {{270, 300, 0, 0}, {300, 330, 234, 32}},
        {{560, 300, 0, 0}, {590, 330, 234, 32}},
    };
    for (const auto& c : cases) {
        Rect f{c.frame_at.x, c.frame_at.y, int(p.width), int(p.height)};
        EXPECT_TRUE(f.inside_screen());
        EXPECT_TRUE(f.contains(c.text));
        for (int y = c.text.y; y < c.text.y + c.text.h; ++y)
            for (int x = c.text.x; x < c.text.x + c.text.w; ++x)
                ASSERT_LE(p.alpha(x - f.x, y - f.y), 64) << "frame hides the label at " << x << "," << y;
    }
    uint8_t peak = 0;
    for (size_t i = 3; i < p.pixels.size(); i += 4)
        peak = std::max(peak, p.pixels[i]);
    EXPECT_EQ(peak, 255) << "the frame itself must be solid somewhere";
}

TEST(ResourcePictures, ListBarSpansOneRowAndLetsTheBackgroundThrough)
{
    Png p = read_png(res("images/list_sel.png"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(p.width, uint32_t(kScreenW));
    EXPECT_EQ(p.height, 30u);
    const uint32_t mid = p.height / 2;
    EXPECT_GT(p.alpha(p.width / 2, mid), 32);
    EXPECT_LT(p.alpha(p.width / 2, mid), 200);
    EXPECT_LT(p.alpha(p.width - 1, mid), 16) << "the right end should fade out";
}

// The key-test page redraws every picture in place on black without clearing,
// switching between the two variants of a key. Partial alpha would pile up
// with each redraw and leave the highlighted variant's glow behind, so both
// variants must share one mask of 0 and 255 only.
TEST(ResourcePictures, KeyTestVariantsReplaceEachOtherWithoutTraces)
{
    struct Kind {
        const char* name;
        int max_w, max_h;
    };
    const Kind kinds[] = {
        {"up", 100, 100}, {"down", 100, 100}, {"left", 100, 100}, {"right", 100, 100}, {"button", 130, 90}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        Png v0 = read_png(res(std::string("images/") + k.name + "_0.png"));
        Png v1 = read_png(res(std::string("images/") + k.name + "_1.png"));
        ASSERT_TRUE(v0.ok && v1.ok);
        EXPECT_EQ(v0.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(v1.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
        ASSERT_EQ(v0.width, v1.width);
        ASSERT_EQ(v0.height, v1.height);
        EXPECT_LE(int(v0.width), k.max_w);
        EXPECT_LE(int(v0.height), k.max_h);
        long bright0 = 0, bright1 = 0, transparent = 0;
        for (size_t i = 0; i < v0.pixels.size(); i += 4) {
            ASSERT_EQ(v0.pixels[i + 3], v1.pixels[i + 3]) << "masks differ at pixel " << i / 4;
            ASSERT_TRUE(v0.pixels[i + 3] == 0 || v0.pixels[i + 3] == 255) << "partial alpha at pixel " << i / 4;
            transparent += v0.pixels[i + 3] == 0;
            bright0 += v0.pixels[i] + v0.pixels[i + 1] + v0.pixels[i + 2];
            bright1 += v1.pixels[i] + v1.pixels[i + 1] + v1.pixels[i + 2];
        }
        EXPECT_GT(transparent, 0);
        EXPECT_GT(bright1, bright0 * 3 / 2) << "the expected key must stand out";
    }
}

TEST(ResourcePictures, KeyTestPicturesKeepApartAndClearOfTheTitle)
{
    const struct {
        const char* name;
        int x, y;
    } keys[] = {{"up", 150, 218},      {"down", 150, 408},   {"left", 57, 311},    {"right", 247, 311},
                {"button", 454, 311},  {"button", 591, 311}, {"button", 785, 408}, {"button", 922, 408},
                {"button", 1059, 408}, {"button", 785, 218}, {"button", 922, 218}, {"button", 1059, 218},
                {"button", 150, 100},  {"button", 922, 100}};
    const Rect title{0, 600, kScreenW, 32};  // "QA/QC mode", bold, top at y = 600
    std::vector<Rect> placed;
    for (const auto& k : keys) {
        Png p = read_png(res(std::string("images/") + k.name + "_0.png"));
        ASSERT_TRUE(p.ok) << k.name;
        Rect r{k.x, k.y, int(p.width), int(p.height)};
        EXPECT_TRUE(r.inside_screen()) << k.name << " at " << k.x << "," << k.y;
        EXPECT_FALSE(r.overlaps(title)) << k.name << " at " << k.x << "," << k.y;
        for (const Rect& o : placed)
            EXPECT_FALSE(r.overlaps(o)) << k.name << " at " << k.x << "," << k.y;
        placed.push_back(r);
    }
}

// Each printable code needs a glyph in both rows; a blank cell would make
// text silently lose letters.
TEST(FontImage, GreyImageWithRegularAndBoldGlyphForEveryCode)
{
    Png p = read_png(res("font/18x32.png"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.colour_type, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(p.bit_depth, 8);
    ASSERT_EQ(p.width, 1728u);
    ASSERT_EQ(p.height, 64u);
    ASSERT_EQ(p.channels, 1);
    const int gw = 18, gh = 32;
    auto ink = [&](int code, int row) {
        long sum = 0;
        for (int y = row * gh; y < (row + 1) * gh; ++y)
            for (int x = (code - 32) * gw; x < (code - 31) * gw; ++x)
                sum += p.pixels[size_t(y) * p.width + x];
        return sum;
    };
    EXPECT_EQ(ink(' ', 0), 0);
    EXPECT_EQ(ink(' ', 1), 0);
    for (int code = 33; code < 128; ++code) {
        EXPECT_GT(ink(code, 0), 0) << "regular " << code;
        EXPECT_GT(ink(code, 1), 0) << "bold " << code;
    }
    for (int code : {'A', 'M', 'g', 'w', '0'})
        EXPECT_GT(ink(code, 1), ink(code, 0) * 11 / 10) << char(code);
    // Anti-aliased: coverage between the extremes exists, and full coverage too.
    bool partial = false, full = false;
    for (uint8_t v : p.pixels) {
        partial |= v > 0 && v < 255;
        full |= v == 255;
    }
    EXPECT_TRUE(partial);
    EXPECT_TRUE(full);
}

TEST(BuiltinFont, RunsFillTheWholeImageWithAGlyphPerCode)
{
    EXPECT_EQ(builtin_font_header[0], 960);
    EXPECT_EQ(builtin_font_header[1], 18);
    EXPECT_EQ(builtin_font_header[2], 10);
    EXPECT_EQ(builtin_font_header[3], 18);
    const size_t n = sizeof builtin_font_runs;
    ASSERT_EQ(builtin_font_runs[n - 1], 0) << "the table must end with its 0 byte";
    std::vector<uint8_t> img;
    for (size_t i = 0; i + 1 < n; ++i) {
        ASSERT_NE(builtin_font_runs[i] & 0x7F, 0) << "empty run at " << i << " would end the table early";
        img.insert(img.end(), builtin_font_runs[i] & 0x7F, (builtin_font_runs[i] & 0x80) ? 255 : 0);
    }
    ASSERT_EQ(img.size(), size_t(960 * 18));
    auto lit = [&](int code) {
        int count = 0;
        for (int y = 0; y < 18; ++y)
            for (int x = (code - 32) * 10; x < (code - 31) * 10; ++x)
                count += img[size_t(y) * 960 + x] != 0;
        return count;
    };
    EXPECT_EQ(lit(' '), 0);
    for (int code = 33; code < 128; ++code)
        EXPECT_GT(lit(code), 0) << code;
}

// The sound reader takes the 44-byte header as it stands: fmt directly
// followed by data, nothing else.
TEST(Sounds, CanonicalHeaderPcm16AndAFittingLength)
{
    const struct {
        const char* name;
        double min_s, max_s;
    } sounds[] = {
        {"music/menu_change.wav", 0.060, 0.090},
        {"music/select_ding.wav", 0.300, 0.500},
    };
    for (const auto& s : sounds) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> f = read_file(res(s.name));
        ASSERT_GT(f.size(), 44u);
        const uint8_t* h = f.data();
        EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
        EXPECT_EQ(le32(h + 4), f.size() - 8);
        EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(h + 16), 16u);
        EXPECT_EQ(le16(h + 20), 1) << "PCM";
        const uint16_t channels = le16(h + 22);
        const uint32_t rate = le32(h + 24);
        EXPECT_TRUE(channels == 1 || channels == 2);
        EXPECT_TRUE(rate == 44100 || rate == 48000);
        EXPECT_EQ(le16(h + 34), 16);
        EXPECT_EQ(le16(h + 32), channels * 2);
        EXPECT_EQ(le32(h + 28), rate * channels * 2);
        EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
        const uint32_t data = le32(h + 40);
        ASSERT_EQ(data, f.size() - 44);
        const double seconds = double(data) / (rate * channels * 2);
        EXPECT_GE(seconds, s.min_s);
        EXPECT_LE(seconds, s.max_s);
        int peak = 0;
        for (size_t i = 44; i + 1 < f.size(); i += 2)
            peak = std::max(peak, std::abs(int(int16_t(le16(&f[i])))));
        EXPECT_GT(peak, 3000) << "audible";
        EXPECT_LT(peak, 32767) << "clipped";
        const int first = int16_t(le16(&f[44])), last = int16_t(le16(&f[f.size() - 2]));
        EXPECT_LT(std::abs(first), 200) << "click at the start";
        EXPECT_LT(std::abs(last), 200) << "click at the end";
    }
}
