// Text drawing and fonts: font images written with libpng under a test root,
// drawn onto a Screen that is a plain buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "display/screen.h"
#include "graphics/blend.h"
#include "graphics/draw.h"
#include "graphics/font.h"
#include "graphics/support.h"
#include "platform/paths.h"

#include "graphics/font_builtin.inc"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The four channel bytes all differ (3C, 20, 40, 60), so a swapped or lost channel changes the
// value. The tests count a pixel as drawn when it no longer equals this word.
constexpr uint32_t BG = 0x3C204060;

// Coverage of a test font's cell for code c at (i, j): 255, 100 or 0, in a
// pattern that differs from cell to cell; the bold row is solid.
uint8_t coverage(uint32_t c, uint32_t i, uint32_t j, bool bold)
{
    // With the whole cell solid, the edges of bold text are exactly the cell edges, which is what
    // the position checks below rely on.
    if (bold)
        return 255;
    // For 'A' (65) at (1, 0), k is 66 % 4 = 2, so the coverage is 0; for '!' (33) at (0, 0), k is
    // 1, so it is 100.
    const uint32_t k = (i + 2 * j + c) % 4;
    return k == 0 ? 255 : k == 1 ? 100 : 0;
}

// Cells run left to right from code 32: a width of 1728 with 18-pixel cells gives 96 codes, 32 to
// 127. Rows from gh downwards belong to the bold row, so a height of 64 with gh 32 holds one
// regular and one bold row.
PngPicture grey_font(uint32_t width, uint32_t height, uint32_t gw, uint32_t gh)
{
    PngPicture p;
    p.width = width;
    p.height = height;
    p.colour_type = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            p.samples.push_back(coverage(32 + x / gw, x % gw, y % gh, y >= gh));
    return p;
}

class TextTest : public testing::Test {
protected:
    TempRoot dir;
    std::string font_path = rooted(PATH_FONT_FILE);

    // graphics_init with the 18 x 32 test font (or, with none, the built-in one).
    void init(TestScreen& screen, bool with_font = true)
    {
        // Passing false doesn't delete a font written by an earlier init, so a test that wants the
        // built-in font must remove the file first.
        if (with_font)
            write_png(font_path, grey_font(1728, 64, 18, 32));
        // The loader reports its result on stdout; the capture is thrown away to keep that line
        // out of the test output.
        CaptureStdout();
        graphics_init(fb_get_screen());
        GetCapturedStdout();
        // The colour is state that outlives a test, and the blending test ends with alpha 0, so
        // each init goes back to opaque white.
        set_colour(255, 255, 255, 255);
        (void)screen;
    }
};

// The leftmost and topmost pixel that differs from the background.
std::pair<int, int> first_drawn(TestScreen& s)
{
    // The two minima are independent: x may come from one pixel and y from another. An untouched
    // screen gives {-1, -1}.
    int fx = -1, fy = -1;
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            if (s.at(x, y) != BG) {
                if (fx < 0 || int(x) < fx)
                    fx = int(x);
                // Rows are scanned from the top, so the first hit already has the smallest y; x
                // has to be compared on each hit.
                if (fy < 0)
                    fy = int(y);
            }
    return {fx, fy};
}

// GoogleTest runs suites whose names end in DeathTest before the others. The forked child inherits
// the parent's state, so the suffix is what keeps an earlier graphics_init from reaching it.
TEST(DrawTextDeathTest, NothingBeforeGraphicsInit)
{
    // A plain fork: the program starts no threads, and re-running the binary
    // is not possible under the console build's user-mode emulator.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            TestScreen screen(64, 40, 0, BG);
            const int32_t r = draw_text("abc", 0, 0, 1);
            exit(r == 0 && first_drawn(screen).first < 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(TextTest, CentringAndNextLine)
{
    TestScreen screen(1280, 720, 0, BG);
    init(screen);
    // The text is 8 * 18 = 144 wide, so x is (1280 - 144) / 2 = 568 and y is (720 - 32) / 2 = 344.
    // The return value is the next line's y, 344 + 32 = 376.
    EXPECT_EQ(draw_text("ABCDEFGH", -1, -1, 1), 376);
    EXPECT_EQ(first_drawn(screen), std::make_pair(568, 344));
    EXPECT_EQ(screen.at(568 + 143, 344 + 31), 0xFFFFFFFFu);  // solid bold cells
    EXPECT_EQ(screen.at(568 + 144, 344), BG);
    EXPECT_EQ(draw_text("x", 0, 270, 0), 302);

    // With the built-in 10 x 18 font.
    std::filesystem::remove(font_path);
    TestScreen placed(1280, 720, 0, BG);
    init(placed, false);
    // 600 is the centred x worked out by hand, (1280 - 8 * 10) / 2, so the -1 below must give the
    // same picture.
    draw_text("ABCDEFGH", 600, 100, 0);
    const std::vector<uint32_t> want = placed.words;
    TestScreen centred(1280, 720, 0, BG);
    graphics_retarget(fb_get_screen());
    draw_text("ABCDEFGH", -1, 100, 0);
    EXPECT_EQ(centred.words, want);
}

TEST_F(TextTest, LinesThatDoNotFit)
{
    TestScreen screen(200, 80, 0, BG);
    init(screen);
    // Centred but wider than the target: a negative x, nothing drawn.
    draw_text("ABCDEFGHIJKLM", -1, 0, 0);  // 13 * 18 = 234
    EXPECT_EQ(first_drawn(screen).first, -1);
    // Past the right edge: two glyphs fit wholly, the third would not.
    draw_text("ABCD", 200 - 36 - 5, 10, 1);
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 200; ++x) {
            const bool cell = x >= 159 && x < 195 && y >= 10 && y < 42;
            ASSERT_EQ(screen.at(x, y) != BG, cell) << x << "," << y;
        }
    // Below the bottom edge: nothing.
    draw_text("A", 0, 80 - 31, 1);
    EXPECT_EQ(screen.at(0, 79), BG);
    // Up to the right and bottom edges exactly: drawn, the last pixel too
    // (coverage 100 there).
    draw_text("AB", 200 - 36, 80 - 32, 0);
    EXPECT_NE(screen.at(199, 79), BG);
    // Above the top edge (gr_text takes the place as it is): nothing.
    gr_text(current_font(), 0, -1, "A", 0);
    EXPECT_EQ(screen.at(1, 0), BG);
}

TEST_F(TextTest, BlendingAndColour)
{
    TestScreen screen(400, 40, 0, BG);
    init(screen);
    struct Case {
        uint8_t r, g, b, a;
    };
    // The second case scales coverage 255 to 128 and 100 to 50. With alpha 1 they become 1 and 0,
    // so just the fully covered pixels change.
    const Case cases[] = {{255, 0, 0, 255}, {10, 200, 30, 128}, {0, 255, 0, 1}};
    for (const Case& c : cases) {
        // Blending reads what is already there, so each case needs a fresh background.
        std::fill(screen.words.begin(), screen.words.end(), BG);
        set_colour(c.r, c.g, c.b, c.a);
        draw_text("!", 0, 0, 0);
        const uint32_t colour = uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        for (uint32_t j = 0; j < 32; ++j)
            for (uint32_t i = 0; i < 18; ++i) {
                uint32_t a = coverage('!', i, j, false);
                if (c.a != 255)
                    a = a * c.a / 255;
                uint32_t want = BG;
                if (a == 255) {
                    want = colour;
                } else if (a != 0) {
                    // The top byte is the colour's own alpha, not a blend. Opaque red at coverage
                    // 100 over BG gives red (155 * 32 + 100 * 255) / 255 = 119, green 38 and blue
                    // 58, that is 0xFF77263A.
                    want = colour & 0xFF000000u;
                    for (int sh = 0; sh < 24; sh += 8)
                        want |= (((255 - a) * ((BG >> sh) & 0xFF) + a * ((colour >> sh) & 0xFF)) / 255) << sh;
                }
                ASSERT_EQ(screen.at(i, j), want) << int(c.a) << " at " << i << "," << j;
            }
    }
    set_colour(255, 0, 0, 255);
    EXPECT_EQ(blend_pixel(255, BG), 0xFFFF0000u);
    EXPECT_EQ(blend_pixel(0, BG), BG);
    // Alpha 0: nothing at all.
    std::fill(screen.words.begin(), screen.words.end(), BG);
    set_colour(255, 255, 255, 0);
    draw_text("!!!!", 0, 0, 1);
    EXPECT_EQ(first_drawn(screen).first, -1);
}

TEST_F(TextTest, BytesOutsidePrintableAsciiAreQuestionMarks)
{
    TestScreen screen(400, 40, 0, BG);
    init(screen);
    draw_text("?\x80\t\x7f", 0, 0, 0);
    for (uint32_t k = 1; k < 4; ++k)
        for (uint32_t j = 0; j < 32; ++j)
            for (uint32_t i = 0; i < 18; ++i)
                ASSERT_EQ(screen.at(18 * k + i, j), screen.at(i, j)) << "glyph " << k;
    // The comparison above would also hold on a blank screen, so this proves that the glyphs were
    // drawn. '?' has no coverage at (0, 0), but 100 at (0, 1).
    EXPECT_EQ(first_drawn(screen).first, 0);
}

TEST_F(TextTest, BoldOnlyWithABoldRow)
{
    TestScreen screen(100, 40, 0, BG);
    init(screen);
    draw_text("A", 0, 0, 0);
    EXPECT_EQ(screen.at(1, 0), BG);  // coverage 0 in the regular cell
    draw_text("A", 0, 0, 1);
    // No refill is needed between the two draws, since a solid opaque cell overwrites each pixel
    // of the regular one.
    EXPECT_EQ(screen.at(1, 0), 0xFFFFFFFFu);

    // The built-in font has one cell row: the flag changes nothing.
    std::filesystem::remove(font_path);
    TestScreen plain(100, 40, 0, BG);
    init(plain, false);
    draw_text("Ag?", 0, 0, 0);
    const std::vector<uint32_t> plain_words = plain.words;
    TestScreen other(100, 40, 0, BG);
    graphics_retarget(fb_get_screen());
    draw_text("Ag?", 0, 0, 1);
    EXPECT_EQ(other.words, plain_words);
    // Guards against the two screens being equal because both are empty.
    EXPECT_NE(first_drawn(other).first, -1);
}

TEST_F(TextTest, RetargetFollowsTheScreen)
{
    // Held by pointer so that the test can destroy the screen while the graphics code is still set
    // up for it.
    auto first = std::make_unique<TestScreen>(100, 40, 0, BG);
    init(*first);
    first.reset();  // the display goes down: the Screen is all zero
    graphics_retarget(fb_get_screen());
    EXPECT_EQ(draw_text("A", 0, 0, 1), 32);  // nothing to draw into, no fault
    TestScreen second(120, 50, 128, BG);     // back at another address, padded
    graphics_retarget(fb_get_screen());
    EXPECT_EQ(target_width(), 120);
    draw_text("A", -1, -1, 1);
    // Centred in the new size: (120 - 18) / 2 = 51 and (50 - 32) / 2 = 9.
    EXPECT_EQ(first_drawn(second), std::make_pair(51, 9));
}

TEST_F(TextTest, WarningsOfTheTargetAndTheGlyphImage)
{
    TestScreen screen(100, 40, 0, BG);
    write_png(font_path, grey_font(1728, 64, 18, 32));
    CaptureStdout();
    gr_init(100, 40, 400, 16, screen.words.data());
    EXPECT_EQ(GetCapturedStdout(), "gr_init_font 0\ngr_init: Only 4-byte pixel formats supported\n");

    uint8_t pixels[96 * 4] = {};
    Bitmap wide{96, 1, 96 * 4, 4, pixels};
    Font bad{&wide, 1, 1, nullptr};
    CaptureStdout();
    gr_text(&bad, 0, 0, "A", 0);
    EXPECT_EQ(GetCapturedStdout(), "gr_text: font has wrong format\n");
    EXPECT_EQ(first_drawn(screen).first, -1);
}

TEST_F(TextTest, FontLoaderResults)
{
    std::vector<uint8_t> truncated = encode_png(grey_font(1728, 64, 18, 32));
    // A third of the file still holds the PNG signature, so loading gets past the -3 check and
    // fails later, inside libpng. Its message is not compared, which "*" stands for.
    truncated.resize(truncated.size() / 3);
    PngPicture rgb = grey_font(96, 2, 1, 1), grey16 = grey_font(96, 2, 1, 1), rgba = grey_font(96, 2, 1, 1);
    rgb.colour_type = 2;
    grey16.bit_depth = 16;
    rgba.colour_type = 6;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // written as they stand
        const PngPicture* png;       // or written as a PNG
        int result;
        std::string err;
        int gw, gh;
    };
    // A row with neither bytes nor png is written from font or odd when result is 0, and otherwise
    // gets no file at all, as "missing" does. The expected cell size is the width / 96 and the
    // height / 2, rounded down: 1000 x 19 gives 10 x 9.
    const Case cases[] = {
        {"missing", {}, nullptr, -1, "", 0, 0},
        {"short", {0x89, 'P', 'N', 'G', 1}, nullptr, -2, "", 0, 0},
        {"other", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, nullptr, -3, "", 0, 0},
        {"rgb", {}, &rgb, -7, "", 0, 0},
        {"grey16", {}, &grey16, -7, "glyph image doesn't support PNG depth 16 channels 1 color_type 0\n", 0, 0},
        {"rgba", {}, &rgba, -7, "glyph image doesn't support PNG depth 8 channels 4 color_type 6\n", 0, 0},
        {"truncated", truncated, nullptr, -6, "*", 0, 0},
        {"font", {}, nullptr, 0, "", 18, 32},
        {"odd_width", {}, nullptr, 0, "", 10, 9},
    };
    const PngPicture font = grey_font(1728, 64, 18, 32), odd = grey_font(1000, 19, 10, 9);
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".png");
        if (c.png)
            write_png(path, *c.png);
        else if (!c.bytes.empty())
            write_file(path, c.bytes);
        else if (c.result == 0)
            write_png(path, std::string(c.name) == "font" ? font : odd);
        Font* f = nullptr;
        CaptureStdout();
        CaptureStderr();
        const int r = gr_init_font(path.c_str(), &f);
        // Both captures are collected before any check, because GoogleTest allows one open capture
        // per stream and the next round starts new ones.
        const std::string err = GetCapturedStderr(), out = GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(out, "gr_init_font " + std::to_string(c.result) + "\n") << c.name;
        if (c.err != "*") {
            EXPECT_EQ(err, c.err) << c.name;
        }
        if (r != 0) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::make_pair(f->glyph_width, f->glyph_height), std::make_pair(c.gw, c.gh)) << c.name;
        EXPECT_EQ(f->glyphs->bytes_per_pixel, 1);
        // Rows without padding are what let the samples be compared as one flat run below. For
        // odd, that includes the columns left over beyond 96 * 10.
        EXPECT_EQ(f->glyphs->row_length, f->glyphs->width);
        const PngPicture& src = std::string(c.name) == "font" ? font : odd;
        EXPECT_TRUE(std::equal(src.samples.begin(), src.samples.end(), f->glyphs->pixels)) << c.name;
        font_free(f);
    }
}

// A glyph image is held to the picture bounds: refused before anything large
// is allocated, as an allocation failure (-8) or a library error (-6).
TEST_F(TextTest, GlyphImagesBeyondThePictureBoundsAllocateNothingLarge)
{
    write_png(dir / "wide.png", grey_font(8208, 2, 85, 1));  // a whole image, too wide
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: written above
        int result;
    } cases[] = {
        {"wide.png", {}, -8},
        {"huge.png", png_claiming(20000, 20000, 0), -8},
        {"chunk.png", png_claiming_chunk(0x7FFFFFFF), -6},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        if (!c.bytes.empty())
            write_file(path, c.bytes);
        // Each load runs in its own child, so the growth measured belongs to that image alone. 99
        // marks a font that was wrongly returned, as no expected result has that value.
        ChildRun r = run_in_child([&] {
            Font* f = nullptr;
            const int res = gr_init_font(path.c_str(), &f);
            return f ? 99 : res;
        });
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_TRUE(r.printed.ends_with("gr_init_font " + std::to_string(c.result) + "\n")) << r.printed;
        EXPECT_GE(r.grown, 0) << c.name;
        // The limit is 16 MiB, whereas 20000 x 20000 grey pixels would take 400,000,000 bytes at
        // one byte each.
        EXPECT_LT(r.grown, int64_t(16) << 20) << c.name;
    }
}

TEST_F(TextTest, OneBitGreyIsExpandedToFullCoverage)
{
    PngPicture p;
    p.width = 96;
    p.height = 4;
    p.colour_type = 0;
    p.bit_depth = 1;
    // One-bit samples are packed eight to a byte, so 96 pixels take 12 bytes a row. The XOR makes
    // each row different, which would expose swapped or repeated rows.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t b = 0; b < 12; ++b)
            p.samples.push_back(uint8_t(0xA5 ^ y));
    for (bool interlace : {false, true}) {
        p.interlace = interlace;
        write_png(dir / "one.png", p);
        Bitmap* b = nullptr;
        ASSERT_EQ(load_glyph_image((dir / "one.png").c_str(), &b), 0);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 96; ++x) {
                // The leftmost pixel is the highest bit: 0xA5 is 10100101, so row 0 starts 255, 0,
                // 255, 0. In row 1 (0xA4) pixel 7 turns to 0.
                const bool set = (uint8_t(0xA5 ^ y) >> (7 - x % 8)) & 1;
                ASSERT_EQ(b->pixels[y * 96 + x], set ? 255 : 0) << interlace << " " << x << "," << y;
            }
        bitmap_free(b);
    }
}

TEST_F(TextTest, MissingFontFallsBackToTheBuiltInOne)
{
    TestScreen screen(100, 40, 0, BG);
    CaptureStdout();
    // The fixture's init is not called here, so no font file has been written and the load gives
    // -1.
    font_init();
    EXPECT_EQ(GetCapturedStdout(), "gr_init_font -1\nfailed to read font: res=-1\n");
    const Font* f = current_font();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::make_tuple(f->glyph_width, f->glyph_height, f->glyphs->width, f->glyphs->height),
              std::make_tuple(10, 18, 960, 18));
}

TEST(BuiltinFont, RunsCoverTheImageExactly)
{
    size_t total = 0, lit = 0;
    // Each byte is one run: the low seven bits are its length and the high bit says whether it is
    // lit, so 0x85 means five lit pixels and 0x05 five blank ones. A zero byte ends the list.
    for (const uint8_t* r = builtin_font_runs; *r; ++r) {
        total += *r & 0x7F;
        lit += (*r & 0x80) ? (*r & 0x7F) : 0;
    }
    // The runs must add up to 17280 pixels, no more and no fewer, to fill an image of 96 cells,
    // each 10 x 18.
    EXPECT_EQ(total, 960u * 18u);
    Bitmap* b = builtin_glyph_image();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::make_tuple(b->width, b->height, b->row_length, b->bytes_per_pixel),
              std::make_tuple(960, 18, 960, 1));
    size_t set = 0;
    for (size_t i = 0; i < 960 * 18; ++i) {
        ASSERT_TRUE(b->pixels[i] == 0 || b->pixels[i] == 255) << i;
        set += b->pixels[i] == 255;
    }
    EXPECT_EQ(set, lit);
    EXPECT_GT(set, 0u);
    bitmap_free(b);
}

}  // namespace

namespace {

// A font image of random coverage, a third of it 0 and a sixth 255, in an
// 18 x 32 cell with a bold row.
void write_random_font(const std::string& path)
{
    PngPicture p;
    p.width = 1728;
    p.height = 64;
    p.colour_type = 0;
    const std::vector<uint8_t> r = random_bytes(size_t(p.width) * p.height * 2, 77);
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        const uint8_t k = r[2 * i] % 6;
        p.samples.push_back(k < 2 ? 0 : k == 2 ? 255 : r[2 * i + 1]);
    }
    write_png(path, p);
}

struct Line {
    const char* text;
    int32_t x, y;
    uint8_t bold;
    uint8_t alpha;
};

// Lines that reach each edge of a 203 x 77 target: the last glyph that fits
// at the right, the bottom row, the left and top corners, in each face and in
// colours of full, half and faint alpha.
const Line edge_lines[] = {
    {"ABCDEFGHIJKLMNOP", 0, 0, 0, 255}, {"~|Wg@#", 203 - 18 * 3 - 1, 45, 1, 255}, {"The quick brown", 7, 20, 0, 128},
    {"xyz", 203 - 18 * 3, 3, 0, 1},     {"\t\x80mixed?", 1, 44, 1, 200},          {"bottom", 100, 45, 0, 255},
};

void draw_lines()
{
    for (const Line& l : edge_lines) {
        set_colour(0xE0, 0x31, 0x9A, l.alpha);
        draw_text(l.text, l.x, l.y, l.bold);
    }
}

}  // namespace

// Every text row draws the same words as the scalar one, up to every edge of
// a padded target.
TEST_F(TextTest, EveryTextRowDrawsTheScalarRowsLines)
{
    write_random_font(font_path);
    TestScreen screen(203, 77, 211, BG);
    const std::vector<uint8_t> noise = random_bytes(screen.words.size() * 4, 3);
    std::memcpy(screen.words.data(), noise.data(), screen.words.size() * 4);
    const std::vector<uint32_t> bg = screen.words;
    CaptureStdout();
    graphics_init(fb_get_screen());
    GetCapturedStdout();
    ASSERT_TRUE(text_row_use("scalar"));
    draw_lines();
    const std::vector<uint32_t> want = screen.words;
    ASSERT_NE(want, bg);
    for (const TextRowImpl& impl : text_row_impls()) {
        screen.words = bg;
        ASSERT_TRUE(text_row_use(impl.name));
        draw_lines();
        EXPECT_EQ(screen.words, want) << impl.name;
    }
    text_row_use(text_row_impls().back().name);
}

// draw_text_clipped writes inside its rectangle what draw_text writes there,
// and nothing outside: rectangles across glyph rows and columns, across the
// edges, empty and beyond the target.
TEST_F(TextTest, ClippedTextIsTheWholeLinesPart)
{
    write_random_font(font_path);
    TestScreen screen(203, 77, 0, BG);
    const std::vector<uint8_t> noise = random_bytes(screen.words.size() * 4, 4);
    std::memcpy(screen.words.data(), noise.data(), screen.words.size() * 4);
    const std::vector<uint32_t> bg = screen.words;
    CaptureStdout();
    graphics_init(fb_get_screen());
    GetCapturedStdout();
    struct Rect {
        int32_t x, y, w, h;
    };
    const Rect rects[] = {{0, 30, 203, 30}, {5, 1, 20, 7},  {150, 40, 100, 100}, {-10, -10, 30, 30},
                          {0, 0, 0, 50},    {300, 0, 5, 5}, {40, 33, 1, 1},      {0, 0, 203, 77}};
    for (const Line& l : edge_lines) {
        set_colour(0xE0, 0x31, 0x9A, l.alpha);
        screen.words = bg;
        draw_text(l.text, l.x, l.y, l.bold);
        const std::vector<uint32_t> whole = screen.words;
        for (const Rect& r : rects) {
            screen.words = bg;
            draw_text_clipped(l.text, l.x, l.y, l.bold, r.x, r.y, r.w, r.h);
            for (int32_t y = 0; y < 77; ++y)
                for (int32_t x = 0; x < 203; ++x) {
                    const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                    const size_t i = size_t(y) * 203 + size_t(x);
                    ASSERT_EQ(screen.words[i], inside ? whole[i] : bg[i])
                        << l.text << " in " << r.x << "," << r.y << " " << r.w << "x" << r.h << " at " << x << "," << y;
                }
        }
    }
}

namespace {

// A font whose every cell has coverage only inside a box of its own: empty
// cells, boxes of one to a few columns or rows, boxes on each edge of the
// cell, and a bold row with boxes other than the regular ones. Each edge of
// a box has coverage at one place, so the box is tight.
void write_boxed_font(const std::string& path)
{
    PngPicture p;
    p.width = 1728;
    p.height = 64;
    p.colour_type = 0;
    p.samples.assign(size_t(p.width) * p.height, 0);
    const std::vector<uint8_t> r = random_bytes(96 * 2 * 8 + size_t(p.width) * p.height, 91);
    for (uint32_t cell = 0; cell < 192; ++cell) {
        const uint8_t* k = &r[cell * 8];
        if (k[0] % 9 == 0)
            continue;  // empty
        const uint32_t w = 1 + k[0] % 18, h = 1 + k[1] % 32;
        const uint32_t x0 = k[2] % (19 - w), y0 = k[3] % (33 - h);
        const uint32_t cx = (cell % 96) * 18, cy = (cell / 96) * 32;
        auto at = [&](uint32_t x, uint32_t y) -> uint8_t& { return p.samples[size_t(cy + y) * p.width + cx + x]; };
        for (uint32_t y = y0 + 1; y + 1 < y0 + h; ++y)
            for (uint32_t x = x0 + 1; x + 1 < x0 + w; ++x) {
                const uint8_t v = r[1536 + size_t(cy + y) * p.width + cx + x];
                at(x, y) = v % 3 != 0 ? 0 : v % 2 == 0 ? 255 : uint8_t(v | 1);
            }
        at(x0 + k[4] % w, y0) = 1;
        at(x0 + k[5] % w, y0 + h - 1) = 255;
        at(x0, y0 + k[6] % h) = 77;
        at(x0 + w - 1, y0 + k[7] % h) = 2;
    }
    write_png(path, p);
}

}  // namespace

// Text drawn through the glyphs' boxes is the text drawn over whole cells,
// with every text row, whole and clipped.
TEST_F(TextTest, GlyphBoxesDrawWhatWholeCellsDraw)
{
    write_boxed_font(font_path);
    TestScreen screen(203, 77, 211, BG);
    const std::vector<uint8_t> noise = random_bytes(screen.words.size() * 4, 5);
    std::memcpy(screen.words.data(), noise.data(), screen.words.size() * 4);
    const std::vector<uint32_t> bg = screen.words;
    CaptureStdout();
    graphics_init(fb_get_screen());
    GetCapturedStdout();
    Font* font = current_font();
    ASSERT_TRUE(font && font->boxes);
    GlyphBox* const boxes = font->boxes;
    std::string codes;
    for (int c = 32; c < 127; ++c)
        codes += char(c);
    struct Clip {
        int32_t x, y, w, h;
    };
    const Clip clips[] = {{0, 0, 203, 77}, {5, 3, 40, 9}, {33, 20, 3, 30}, {100, 50, 103, 27}};
    auto draw = [&](bool with_boxes, const Clip& c) {
        font->boxes = with_boxes ? boxes : nullptr;
        screen.words = bg;
        for (int32_t y = -20; y < 77; y += 13)
            for (uint8_t bold : {0, 1}) {
                set_colour(0xE0, 0x31, 0x9A, bold ? 255 : 180);
                const std::string line = codes.substr(size_t((y + 20) * 3 + bold * 40) % codes.size());
                draw_text_clipped(line.c_str(), bold * 7, std::max(y, 0) + bold, bold, c.x, c.y, c.w, c.h);
            }
        font->boxes = boxes;
        return screen.words;
    };
    for (const TextRowImpl& impl : text_row_impls()) {
        ASSERT_TRUE(text_row_use(impl.name));
        for (const Clip& c : clips) {
            const std::vector<uint32_t> whole = draw(false, c);
            EXPECT_NE(whole, bg);
            EXPECT_EQ(draw(true, c), whole) << impl.name << " in " << c.x << "," << c.y << " " << c.w << "x" << c.h;
        }
    }
    text_row_use(text_row_impls().back().name);
}
