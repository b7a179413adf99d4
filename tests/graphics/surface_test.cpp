// Surfaces on a Screen that is a plain buffer, with real PNG and JPEG files.
#include <gtest/gtest.h>

#include <cstring>

#include "display/screen.h"
#include "graphics/image_decode.h"
#include "graphics/support.h"
#include "graphics/surface.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The four px_ functions define the test pattern, each wrapping at 256 and each changing
// differently with x and y, so that swapped channels or a shifted row show up. Pixel (1, 2) is R
// 19, G 61, B 11, alpha 75.
uint8_t px_r(uint32_t x, uint32_t y)
{
    return uint8_t(x * 17 + y);
}
uint8_t px_g(uint32_t x, uint32_t y)
{
    return uint8_t(y * 29 + x * 3);
}
uint8_t px_b(uint32_t x, uint32_t y)
{
    return uint8_t(x ^ (y * 5));
}
uint8_t px_a(uint32_t x, uint32_t y)
{
    return uint8_t((x * 61 + y * 7) % 256);
}

// The value a blit with an alpha plane must leave over d: every channel is mixed by alpha and
// divided by 255 rounding down, while the top byte of d is kept. Over 0x7F102030, pixel (1, 2)
// gives red (75 * 19 + 180 * 16) / 255 = 16, and the whole word becomes 0x7F102825.
uint32_t blend(uint32_t d, uint32_t x, uint32_t y)
{
    const uint32_t a = px_a(x, y);
    auto ch = [&](uint32_t s, int sh) { return ((a * s + (255 - a) * ((d >> sh) & 0xFF)) / 255) << sh; };
    return (d & 0xFF000000u) | ch(px_r(x, y), 16) | ch(px_g(x, y), 8) | ch(px_b(x, y), 0);
}

// The framework builds a new fixture for each test, so files of the same name in different tests
// do not meet.
class SurfaceTest : public testing::Test {
protected:
    TempDir dir;

    // An R, G, B (alpha = false) or R, G, B, A picture of the px_ functions.
    std::string picture(const char* name, uint32_t w, uint32_t h, bool alpha)
    {
        PngPicture p;
        p.width = w;
        p.height = h;
        p.colour_type = alpha ? 6 : 2;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Samples are interleaved by pixel, with alpha directly after its own R, G and B.
                p.samples.insert(p.samples.end(), {px_r(x, y), px_g(x, y), px_b(x, y)});
                if (alpha)
                    p.samples.push_back(px_a(x, y));
            }
        const std::string path = dir / name;
        write_png(path, p);
        return path;
    }
};

TEST(ConvertPixels, GreyAndWhiteInEveryDepth)
{
    struct Case {
        uint32_t bpp;
        int32_t bytes;
        uint32_t grey, white;
    };
    // Each channel keeps its top bits. Grey 128 in 3-3-2 is 4, 4, 2, which packs to 0x92; five
    // bits give 16 and six give 32. White must fill every colour bit, and at 15 bpp the top bit
    // stays clear. A 24 bpp display also takes 4 bytes a pixel.
    const Case cases[] = {
        {8, 1, 0x92, 0xFF},
        {15, 2, (16u << 10) | (16u << 5) | 16u, 0x7FFF},
        {16, 2, (16u << 11) | (32u << 5) | 16u, 0xFFFF},
        {24, 4, 0xFF808080, 0xFFFFFFFF},
        {32, 4, 0xFF808080, 0xFFFFFFFF},
    };
    const uint8_t rgb[] = {128, 128, 128, 255, 255, 255};
    for (const Case& c : cases) {
        int32_t bytes = 0;
        uint8_t* out = convert_pixels(rgb, 2, c.bpp, &bytes);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(bytes, c.bytes) << c.bpp;
        // Cleared first, since the copies below fill only the low 1 or 2 bytes at the smaller
        // depths.
        uint32_t grey = 0, white = 0;
        std::memcpy(&grey, out, size_t(bytes));
        // The second pixel starts right after the first, so this also checks the spacing of the
        // output.
        std::memcpy(&white, out + bytes, size_t(bytes));
        EXPECT_EQ(grey, c.grey) << c.bpp << " bpp";
        EXPECT_EQ(white, c.white) << c.bpp << " bpp";
        // The result belongs to the caller and is released with free.
        free(out);
    }
}

TEST(ConvertPixelsDeathTest, UnknownDepthEndsTheProgram)
{
    // A plain fork: the program starts no threads, and re-running the binary
    // is not possible under the console build's user-mode emulator.
    GTEST_FLAG_SET(death_test_style, "fast");
    const uint8_t rgb[3] = {};
    int32_t bytes = 0;
    // The call has to exit with code 1, and the anchored pattern allows no other text on standard
    // error.
    EXPECT_EXIT(convert_pixels(rgb, 1, 12, &bytes), testing::ExitedWithCode(1),
                "^Unsupported video mode! You've got: 12bpp\n$");
}

TEST_F(SurfaceTest, MissingFileLeavesTheSurfaceEmpty)
{
    TestScreen screen(8, 8, 0, 0x01020304);
    const std::string path = dir / "none.png";
    Surface s{};
    CaptureStderr();
    // Two lines are expected below: the decoder's reason first, then load_image's own.
    EXPECT_EQ(load_image(path.c_str(), &s, 1, 1, 0), 1);
    EXPECT_EQ(GetCapturedStderr(),
              path + ": Unable to access file or file format unknown.\nload_image [" + path + "] failed\n");
    EXPECT_EQ(s.pixels, nullptr);
    EXPECT_EQ(s.width, 0);
    // An empty Surface is a valid argument to both blits and draws nothing; the comparison of all
    // words includes the guard.
    blit_image(&s);
    blit_fullscreen(&s);
    EXPECT_EQ(screen.words, std::vector<uint32_t>(screen.words.size(), 0x01020304));
}

TEST_F(SurfaceTest, LoadedOnceAndReloadedAfterFree)
{
    TestScreen screen(16, 16);
    const std::string a = picture("a.png", 4, 3, true), b = picture("b.png", 2, 2, false);
    Surface s{};
    ASSERT_EQ(load_image(a.c_str(), &s, 5, 6, 0), 0);
    // Without conversion, pixels and rgb are the same buffer, so it must be released only once.
    EXPECT_EQ(s.rgb, s.pixels);
    ASSERT_NE(s.alpha, nullptr);
    // Kept to prove that the next load returns 0 without decoding: the pointer may not change.
    const uint8_t* pixels = s.pixels;
    // A loaded Surface keeps its picture and position whatever is asked.
    EXPECT_EQ(load_image(b.c_str(), &s, 9, 9, 1), 0);
    EXPECT_EQ(s.pixels, pixels);
    EXPECT_EQ(std::make_tuple(s.width, s.height, s.x, s.y), std::make_tuple(4, 3, 5, 6));

    // Clearing the fields is what lets the same Surface load another picture; stale pixels would
    // make the next load a no-op.
    surface_free(&s);
    EXPECT_EQ(std::make_tuple(s.rgb, s.pixels, s.alpha, s.width), std::make_tuple(nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(load_image(b.c_str(), &s, 7, 8, 1), 0);
    EXPECT_EQ(std::make_tuple(s.width, s.height, s.x, s.y), std::make_tuple(2, 2, 7, 8));
    EXPECT_EQ(s.rgb, nullptr);  // converted
    // TestScreen started this at 3, so the converting load has set it.
    EXPECT_EQ(fb_get_screen()->bytes_per_pixel, 4);
    surface_free(&s);
}

TEST_F(SurfaceTest, BlitAtGivenPositionThenAtStoredOne)
{
    TestScreen screen(12, 10, 0, 0x7F102030);
    const std::string a = picture("a.png", 4, 3, true);
    Surface s{};
    ASSERT_EQ(load_image(a.c_str(), &s, 6, 5, 0), 0);
    // The explicit position serves this call only; the stored one must still be 6, 5 for the blit
    // after it.
    blit_image_at(&s, 1, 2);
    EXPECT_EQ(std::make_pair(s.x, s.y), std::make_pair(6, 5));
    blit_image(&s);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            uint32_t want = 0x7F102030;
            // The copies cover columns 1 to 4 with rows 2 to 4, and columns 6 to 9 with rows 5 to
            // 7. They do not overlap, so a word is blended once at most.
            if (x >= 1 && x < 5 && y >= 2 && y < 5)
                want = blend(want, x - 1, y - 2);
            if (x >= 6 && x < 10 && y >= 5 && y < 8)
                want = blend(want, x - 6, y - 5);
            ASSERT_EQ(screen.at(x, y), want) << x << "," << y;
        }
    surface_free(&s);
}

TEST_F(SurfaceTest, BlitsClipToTheBackBuffer)
{
    // Partly outside on every side, and larger than the whole screen, on a
    // back buffer with padded rows; the padding and the guard word stay.
    const std::string big = picture("big.png", 14, 11, true);
    const std::string opaque = picture("opaque.png", 14, 11, false);
    struct Case {
        int32_t x, y;
    };
    // On the 8 x 6 screen, a 14 x 11 picture at -3, -2 or -2, -3 covers everything, and at 5, 4
    // only the lower right corner. At -20, 0 it ends left of the screen and at 0, 9 it starts
    // below it, so neither may draw a word.
    const Case cases[] = {{-3, -2}, {5, 4}, {-20, 0}, {0, 9}, {-2, -3}};
    for (bool alpha : {true, false}) {
        for (const Case& c : cases) {
            TestScreen screen(8, 6, 10, 0x55AABBCC);
            Surface s{};
            ASSERT_EQ(load_image((alpha ? big : opaque).c_str(), &s, 0, 0, 0), 0);
            blit_image_at(&s, c.x, c.y);
            for (uint32_t y = 0; y < 6; ++y)
                for (uint32_t x = 0; x < 10; ++x) {
                    // Signed 64-bit, because x is unsigned and the position may be negative. With
                    // the picture at -3, -2, screen word (0, 0) shows picture pixel (3, 2).
                    const int64_t sx = int64_t(x) - c.x, sy = int64_t(y) - c.y;
                    uint32_t want = 0x55AABBCC;
                    // Columns 8 and 9 are row padding and must keep the fill.
                    if (x < 8 && sx >= 0 && sx < 14 && sy >= 0 && sy < 11) {
                        // Without an alpha plane the 3-byte pixels are opaque.
                        want = alpha ? blend(want, uint32_t(sx), uint32_t(sy))
                                     : (0x55000000u | uint32_t(px_r(uint32_t(sx), uint32_t(sy))) << 16 |
                                        uint32_t(px_g(uint32_t(sx), uint32_t(sy))) << 8 |
                                        px_b(uint32_t(sx), uint32_t(sy)));
                    }
                    ASSERT_EQ(screen.at(x, y), want)
                        << "alpha " << alpha << " at " << c.x << "," << c.y << ": " << x << "," << y;
                }
            EXPECT_EQ(screen.words.back(), 0x55AABBCCu);
            surface_free(&s);
        }
    }
}

TEST_F(SurfaceTest, FullScreenPictures)
{
    const std::string exact = picture("exact.png", 6, 4, false), big = picture("big.png", 9, 7, false),
                      small = picture("small.png", 3, 2, false);
    // A converted picture replaces the whole word, top byte included, whereas the blits of
    // unconverted pictures keep the screen's top byte.
    auto word = [](uint32_t x, uint32_t y) {
        return 0xFF000000u | uint32_t(px_r(x, y)) << 16 | uint32_t(px_g(x, y)) << 8 | px_b(x, y);
    };
    struct Case {
        const std::string* path;
        uint32_t w, h, step;
    };
    // The exact size runs with and without padded rows, the 9 x 7 picture has to be cropped, and
    // the 3 x 2 one leaves the rest of the screen as it was.
    const Case cases[] = {{&exact, 6, 4, 0}, {&exact, 6, 4, 8}, {&big, 6, 4, 0}, {&small, 6, 4, 0}};
    for (const Case& c : cases) {
        TestScreen screen(c.w, c.h, c.step, 0x12345678);
        Surface s{};
        // Position 3, 3 must have no effect: the picture is expected from the top left corner.
        ASSERT_EQ(load_image(c.path->c_str(), &s, 3, 3, 1), 0);
        blit_fullscreen(&s);
        for (uint32_t y = 0; y < screen.height; ++y)
            for (uint32_t x = 0; x < screen.step; ++x) {
                const bool drawn = x < screen.width && x < uint32_t(s.width) && y < uint32_t(s.height);
                ASSERT_EQ(screen.at(x, y), drawn ? word(x, y) : 0x12345678u) << *c.path << " " << x << "," << y;
            }
        EXPECT_EQ(screen.words.back(), 0x12345678u);
        surface_free(&s);
    }
}

// A JPEG converted for a 4-byte Screen is decoded straight into its words:
// no 3-byte copy is held beside them at any moment of the load, and the words
// are those of the conversion. Other depths keep the conversion of the
// decoded R, G, B bytes.
TEST_F(SurfaceTest, ConvertedJpegIsDecodedIntoTheScreensWords)
{
    constexpr uint32_t W = 1280, H = 720;
    std::vector<uint8_t> rgb = random_bytes(size_t(W) * H * 3, 3);
    const std::string path = dir / "full.jpg";
    write_jpeg(path, W, H, rgb);
    Surface decoded{};
    ASSERT_EQ(decode_image(path.c_str(), &decoded), 0);
    for (uint32_t bpp : {32u, 24u, 16u}) {
        int32_t bytes = 0;
        // Made before the fork, so the child inherits it for comparison and its memory does not
        // count as growth.
        uint8_t* want = convert_pixels(decoded.rgb, size_t(W) * H, bpp, &bytes);
        ASSERT_NE(want, nullptr);
        TestScreen screen(W, H);
        // Has to follow the constructor, which sets 32, and precede the load, which reads the
        // depth. Nothing is drawn here, so the buffer of 32-bit words need not match.
        fb_get_screen()->var.bits_per_pixel = bpp;
        // The result tells what went wrong: 1 for a failed or unconverted load, 2 for different
        // words, 3 for a wrong bytes_per_pixel.
        ChildRun r = run_in_child([&] {
            Surface s{};
            if (load_image(path.c_str(), &s, 0, 0, 1) != 0 || s.rgb || !s.pixels)
                return 1;
            const bool same = std::memcmp(s.pixels, want, size_t(W) * H * size_t(bytes)) == 0;
            return !same ? 2 : fb_get_screen()->bytes_per_pixel != bytes ? 3 : 0;
        });
        EXPECT_EQ(r.result, 0) << bpp << " bpp: " << r.printed;
        // The words and the library's working memory, well below the 7 bytes
        // a pixel of a decoded picture and its conversion held at once (user-
        // mode emulation shows no growth at all).
        if (bpp != 16) {
            EXPECT_LT(r.grown, int64_t(W) * H * 5) << bpp << " bpp";
        }
        free(want);
    }
    surface_free(&decoded);
}

TEST_F(SurfaceTest, FullScreenRectangleIsTheWholeCopyThereAndNothingElse)
{
    const std::string exact = picture("exact.png", 6, 4, false), small = picture("small.png", 3, 2, false),
                      blended = picture("blended.png", 6, 4, true);
    struct Pic {
        const std::string* path;
        uint8_t convert;
        bool opaque;  // on a 6 x 4 screen
    };
    // Only the first covers the screen with opaque pixels: the second is too small, and the third
    // has an alpha plane and is not converted.
    const Pic pics[] = {{&exact, 1, true}, {&small, 1, false}, {&blended, 0, false}};
    struct Area {
        int32_t x, y, w, h;
    };
    // In turn: wholly inside, cut at the top left to 2 x 2 words, cut at the bottom right to 2 x
    // 2, the full screen, zero width, and right of the screen. With a step of 8 the last one
    // reaches column 7, which is padding and must stay untouched.
    const Area areas[] = {{1, 1, 3, 2}, {-2, -1, 4, 3}, {4, 2, 9, 9}, {0, 0, 6, 4}, {2, 2, 0, 5}, {7, 0, 2, 2}};
    for (const Pic& p : pics)
        for (uint32_t step : {0u, 8u})
            for (const Area& a : areas) {
                SCOPED_TRACE(*p.path + " step " + std::to_string(step) + " area " + std::to_string(a.x) + "," +
                             std::to_string(a.y) + " " + std::to_string(a.w) + "x" + std::to_string(a.h));
                std::vector<uint32_t> whole;
                Surface s{};
                {
                    // The inner scope releases this screen before the next is made; a later
                    // destructor would zero the Screen under its successor.
                    TestScreen screen(6, 4, step, 0x33445566);
                    ASSERT_EQ(load_image(p.path->c_str(), &s, 0, 0, p.convert), 0);
                    EXPECT_EQ(fullscreen_opaque(&s), p.opaque);
                    blit_fullscreen(&s);
                    // The full copy is the reference: inside the rectangle the words must equal
                    // it, outside they must equal the fill.
                    whole = screen.words;
                }
                TestScreen screen(6, 4, step, 0x33445566);
                blit_fullscreen_rect(&s, a.x, a.y, a.w, a.h);
                for (uint32_t y = 0; y < screen.height; ++y)
                    for (uint32_t x = 0; x < screen.step; ++x) {
                        const bool inside = int64_t(x) >= a.x && int64_t(x) < int64_t(a.x) + a.w && int64_t(y) >= a.y &&
                                            int64_t(y) < int64_t(a.y) + a.h;
                        const size_t i = size_t(y) * screen.step + x;
                        ASSERT_EQ(screen.words[i], inside ? whole[i] : 0x33445566u) << x << "," << y;
                    }
                EXPECT_EQ(screen.words.back(), 0x33445566u);
                surface_free(&s);
            }
    // Nothing covers a screen that is down.
    Surface s{};
    ASSERT_EQ(load_image(exact.c_str(), &s, 0, 0, 1), 0);
    // This same picture was opaque on the 6 x 4 screen, so the answer depends on the Screen as
    // well as on the Surface.
    EXPECT_FALSE(fullscreen_opaque(&s));
    blit_fullscreen_rect(&s, 0, 0, 6, 4);
    surface_free(&s);
}

TEST_F(SurfaceTest, ShowImageAndFill)
{
    TestScreen screen(6, 4, 7, 0x00C0FFEE);
    const std::string missing = dir / "legal.jpg";
    CaptureStderr();
    show_image(missing.c_str());
    GetCapturedStderr();
    // A picture that cannot be loaded leaves the old screen contents in place.
    EXPECT_EQ(screen.words, std::vector<uint32_t>(screen.words.size(), 0x00C0FFEE));

    std::vector<uint8_t> rgb(6 * 4 * 3, 0);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 255;  // red
    const std::string jpeg = dir / "red.jpg";
    write_jpeg(jpeg, 6, 4, rgb);
    show_image(jpeg.c_str());
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            const uint32_t w = screen.at(x, y);
            // JPEG is lossy, so pure red is only required to come back nearly red.
            EXPECT_GE((w >> 16) & 0xFF, 240u);
            EXPECT_LE((w >> 8) & 0xFF, 15u);
        }

    fill_screen(0xFF000000);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 7; ++x)
            EXPECT_EQ(screen.at(x, y), x < 6 ? 0xFF000000u : 0x00C0FFEEu) << x << "," << y;
}

TEST_F(SurfaceTest, NothingIsDrawnWhileTheDisplayIsDown)
{
    const std::string a = picture("a.png", 4, 3, true), b = picture("b.png", 4, 3, false);
    Surface blended{}, full{};
    {
        TestScreen screen(4, 3);
        // Loaded while a screen exists and kept after its release, so the blits below have real
        // pixels that they must decline to draw.
        ASSERT_EQ(load_image(a.c_str(), &blended, 0, 0, 0), 0);
    }
    // A picture converted while the Screen is released is ready for the
    // 32-bit display that comes back; nothing is written into the Screen
    // meanwhile, not even by the conversion.
    // The same for a JPEG, which is decoded straight into the words.
    const std::string jpeg = dir / "c.jpg";
    write_jpeg(jpeg, 4, 3, std::vector<uint8_t>(4 * 3 * 3, 0x80));
    Surface words{};
    // The Screen is all zero here and so names no depth; the conversion still has to produce
    // 32-bit words.
    ASSERT_EQ(load_image(b.c_str(), &full, 0, 0, 1), 0);
    ASSERT_EQ(load_image(jpeg.c_str(), &words, 0, 0, 1), 0);
    blit_image(&blended);
    blit_image_at(&blended, 1, 1);
    blit_fullscreen(&full);
    fill_screen(0);
    show_image(b.c_str());
    show_image(jpeg.c_str());
    static const Screen zero{};
    // Compares the whole structure, so a load that stored its bytes_per_pixel here would be
    // noticed too.
    EXPECT_EQ(std::memcmp(fb_get_screen(), &zero, sizeof zero), 0);
    TestScreen screen(4, 3);
    blit_fullscreen(&full);
    // Pixel (1, 2) has to read 0xFF133D0B, although it was converted before this screen existed.
    EXPECT_EQ(screen.at(1, 2), 0xFF000000u | uint32_t(px_r(1, 2)) << 16 | uint32_t(px_g(1, 2)) << 8 | px_b(1, 2));
    blit_fullscreen(&words);
    EXPECT_EQ(screen.at(3, 2) & 0xFF000000u, 0xFF000000u);
    // The cast keeps the difference signed, and the tolerance of 2 allows for JPEG rounding.
    EXPECT_NEAR(int(screen.at(3, 2) & 0xFF), 0x80, 2);
    surface_free(&blended);
    surface_free(&full);
    surface_free(&words);
}

}  // namespace
