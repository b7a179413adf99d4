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
    std::FILE* script = std::fopen(sys_path(PATH_START_SDCARD_SH).c_str(), "w");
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
