// The browser drawn by the real picture decoders, blits and text drawing onto
// a plain Screen buffer, across a game launch that moves the buffer.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <linux/input-event-codes.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/screen.h"
#include "graphics/draw.h"
#include "pages/browser.h"
#include "pages/game_tree.h"
#include "platform/paths.h"
#include "support/doubles.h"
#include "support/files.h"
#include "support/pictures.h"

namespace fs = std::filesystem;

static const uint32_t W = 1280, H = 720;

namespace {

uint32_t px(const uint32_t* buf, int x, int y)
{
    return buf[size_t(y) * W + x] & 0xFFFFFFu;
}

bool near(uint32_t a, uint32_t b)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 4)
            return false;
    return true;
}

// White text pixels in row `row`'s text area.
int text_pixels(const uint32_t* buf, int row)
{
    int n = 0;
    for (int y = 60 + 30 * row; y < 90 + 30 * row; y++)
        for (int x = 50; x < 400; x++)
            n += px(buf, x, y) == 0xFFFFFFu;
    return n;
}

}  // namespace

TEST(BrowserOnRealGraphics, ListIsDrawnAndComesBackInTheNewBufferAfterAGame)
{
    TempRoot tmp("pages-gfx");
    const std::string root = tmp.path();
    fs::create_directories(rooted(PATH_IMAGES_DIR));
    fs::create_directories(rooted(PATH_SDCARD_GAME_DIR));
    fs::create_directories(rooted(PATH_RETROARCH_DIR));
    fs::create_directories(root + "/data");
    fs::create_directories(root + "/proc/sys/vm");
    for (const char* g : {"alpha.nes", "beta.gba", "gamma.sfc"})
        std::fclose(std::fopen((rooted(PATH_SDCARD_GAME_DIR) + "/" + g).c_str(), "w"));
    std::FILE* script = std::fopen(rooted(PATH_START_SDCARD_SH).c_str(), "w");
    std::fputs("#!/bin/sh\nexit 0\n", script);
    std::fclose(script);
    fs::permissions(rooted(PATH_START_SDCARD_SH), fs::perms::owner_all);

    const uint32_t bg = 0x204080;
    write_jpeg(rooted_image("browser_bg.jpg"), W, H, flat_rgb(W, H, 0x20, 0x40, 0x80));
    write_png(rooted_image("list_sel.png"), flat_png(600, 30, 0xC0, 0x00, 0x00, 0xFF));

    // The stand-in display hands out a fresh buffer at every fb_init, as the
    // real one may after a game.
    double_screen_size(W, H);
    fb_init();
    testing::internal::CaptureStdout();
    graphics_init(fb_get_screen());  // no font file here: the built-in font
    testing::internal::GetCapturedStdout();

    browserPage.enter(0);
    ASSERT_NE(browserCur, nullptr);
    ASSERT_EQ(browserCur->count, 3);
    browserCur->sel = 1;
    browserPage.tick();
    uint32_t* first = fb_get_screen()->pixels;
    EXPECT_TRUE(near(px(first, 1000, 75), bg)) << std::hex << px(first, 1000, 75);
    EXPECT_EQ(px(first, 10, 105), 0xC00000u);  // bar under row 1
    EXPECT_TRUE(near(px(first, 10, 75), bg));
    EXPECT_GT(text_pixels(first, 0), 0);
    EXPECT_GT(text_pixels(first, 1), 0);
    EXPECT_EQ(text_pixels(first, 3), 0);

    // The game leaves the display; fb_init gives a new buffer. Nothing may be
    // drawn into the old one afterwards.
    browserPage.handle_key(BTN_SOUTH, 1);
    std::fill(first, first + size_t(W) * H, 0x55555555u);
    ASSERT_NE(fb_get_screen()->pixels, first);
    browserPage.tick();
    const uint32_t* second = fb_get_screen()->pixels;
    EXPECT_EQ(px(second, 10, 105), 0xC00000u);
    EXPECT_GT(text_pixels(second, 1), 0);
    EXPECT_EQ(text_pixels(second, 3), 0);
    for (const uint32_t* p = first; p != first + size_t(W) * H; p++)
        ASSERT_EQ(*p, 0x55555555u);

    browserPage.leave();
    double_screen_size(2, 2);
}

namespace {

std::vector<uint32_t> frame()
{
    const uint32_t* p = fb_get_screen()->pixels;
    return std::vector<uint32_t>(p, p + size_t(W) * H);
}

// The list drawn whole as the page stands, into the fresh buffer that the
// stand-in display hands out at every fb_init: the reference for a partial
// redraw, and the start of the next case.
std::vector<uint32_t> whole_redraw()
{
    fb_release();
    fb_init();
    graphics_retarget(fb_get_screen());
    browserDrawn = 0;
    browserPage.tick();
    return frame();
}

}  // namespace

// A move within the page redraws only the rows whose highlight changed, and
// leaves the frame that a whole redraw of the page gives, byte for byte: over
// a noisy background, with the real 18 x 32 font (a name's glyphs reach 2
// rows into the next row), a bar 34 rows high with uneven alpha, names that
// run past the screen's edge, directories and games.
TEST(BrowserOnRealGraphics, MoveWithinThePageGivesTheWholeRedrawsFrame)
{
    TempRoot tmp("pages-moves");
    fs::create_directories(rooted(PATH_IMAGES_DIR));
    fs::create_directories(rooted(PATH_SDCARD_GAME_DIR) + "/AAA only/one");
    fs::create_directories(rooted(PATH_FONT_DIR));
    fs::copy_file(RES_DIR "/font/18x32.png", rooted(PATH_FONT_FILE));
    // 41 entries: pages 0-19, 20-39, and 40 alone; "only" holds one entry.
    for (int i = 0; i < 40; i++) {
        const std::string name = std::string(i % 7 == 0 ? "dir " : "game ") + char('A' + i % 26) +
                                 std::string(size_t(i * 37 % 80), "~Wg|"[i % 4]) + (i % 7 == 0 ? "" : ".nes");
        const std::string path = rooted(PATH_SDCARD_GAME_DIR) + "/" + name;
        if (i % 7 == 0)
            fs::create_directory(path);
        else
            std::fclose(std::fopen(path.c_str(), "w"));
    }
    std::vector<uint8_t> noise(size_t(W) * H * 3), bar(size_t(W) * 34 * 4);
    uint32_t seed = 12345;
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    for (auto& b : noise)
        b = next();
    for (auto& b : bar)
        b = next();
    write_jpeg(rooted_image("browser_bg.jpg"), W, H, noise);
    write_png(rooted_image("list_sel.png"), rgba_png(W, 34, bar));

    double_screen_size(W, H);
    fb_init();
    testing::internal::CaptureStdout();
    graphics_init(fb_get_screen());
    testing::internal::GetCapturedStdout();
    browserPage.enter(0);
    ASSERT_NE(browserCur, nullptr);
    ASSERT_EQ(browserCur->count, 41);

    struct Case {
        int sel;                // the selection drawn whole first
        std::vector<int> keys;  // then each key with its tick
        bool partial;           // the last tick redraws the two rows only
    };
    const Case cases[] = {
        {0, {KEY_DOWN}, true},                               // the first row
        {1, {KEY_UP}, true},                                 // back to the first row
        {18, {KEY_DOWN}, true},                              // to the page's last row
        {19, {KEY_UP}, true},                                // from it
        {19, {KEY_DOWN}, false},                             // over the page boundary
        {20, {KEY_UP}, false},                               // back over it
        {0, {KEY_UP}, false},                                // wrap to the one-entry page
        {40, {KEY_DOWN}, false},                             // and back
        {25, {KEY_DOWN, KEY_DOWN, KEY_UP, KEY_DOWN}, true},  // moves upon moves
        {22, {KEY_UP, KEY_UP, KEY_UP}, false},               // off the page after two
        {21, {KEY_LEFT, KEY_DOWN}, true},                    // a page, then a move on it
        {3, {KEY_RIGHT, KEY_UP}, true},                      // a page forward and a move on it
        {0, {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN}, true},  // dir to dir
        {40, {KEY_LEFT, KEY_LEFT}, false},  // the same row two pages back
    };
    for (size_t c = 0; c < std::size(cases); c++) {
        const Case& k = cases[c];
        browserCur->sel = k.sel;
        whole_redraw();
        uint32_t* pixels = fb_get_screen()->pixels;
        for (size_t i = 0; i < k.keys.size(); i++) {
            // A pixel that no row reaches: a partial redraw leaves it.
            const uint32_t kept = pixels[size_t(H) * W - 1];
            pixels[size_t(H) * W - 1] = ~kept;
            browserPage.handle_key(k.keys[i], 1);
            browserPage.tick();
            if (i + 1 == k.keys.size()) {
                EXPECT_EQ(pixels[size_t(H) * W - 1] == ~kept, k.partial) << "case " << c;
            }
            pixels[size_t(H) * W - 1] = kept;
        }
        const int sel = browserCur->sel;
        const std::vector<uint32_t> partial = frame();
        const std::vector<uint32_t> whole = whole_redraw();
        ASSERT_EQ(browserCur->sel, sel);
        size_t differ = 0, first = 0;
        for (size_t p = 0; p < whole.size(); p++)
            if (partial[p] != whole[p] && differ++ == 0)
                first = p;
        EXPECT_EQ(differ, 0u) << "case " << c << " (sel " << k.sel << " to " << sel << "): first at x " << first % W
                              << " y " << first / W;
    }

    // A level of one entry: a move there changes nothing; back at the top
    // the list is drawn whole, and moves there are partial again.
    browserCur->sel = 0;
    while (std::string(dir_entry_at(browserCur, browserCur->sel)->name) != "AAA only")
        ASSERT_LT(++browserCur->sel, browserCur->count);
    browserPage.handle_key(BTN_SOUTH, 1);
    browserPage.tick();
    ASSERT_NE(browserCur, browserRoot);
    const std::vector<uint32_t> inside = frame();
    browserPage.handle_key(KEY_DOWN, 1);
    browserPage.tick();
    EXPECT_EQ(frame(), inside);
    EXPECT_EQ(whole_redraw(), inside);
    browserPage.handle_key(BTN_EAST, 1);
    browserPage.tick();
    const std::vector<uint32_t> back = frame();
    EXPECT_EQ(whole_redraw(), back);
    browserPage.handle_key(KEY_DOWN, 1);
    browserPage.tick();
    const std::vector<uint32_t> moved = frame();
    EXPECT_EQ(whole_redraw(), moved);
    EXPECT_NE(moved, back);

    browserPage.leave();
    double_screen_size(2, 2);
}
