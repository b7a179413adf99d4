// The browser drawn by the real picture decoders, blits and text drawing onto
// a plain Screen buffer, across a game launch that moves the buffer.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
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
#include "support/pictures.h"

namespace fs = std::filesystem;

// Stand-ins for the display and the sound player: fb_init hands out a fresh
// buffer every time, as the real display may after a game.
std::atomic<int> gameRunning{0};
static Screen screen{};
// A deque keeps earlier buffers where they are while new ones are added.
static std::deque<std::vector<uint32_t>> buffers;
static const uint32_t W = 1280, H = 720;

int fb_init()
{
    buffers.emplace_back(size_t(W) * H, 0u);
    screen.pixels = buffers.back().data();
    screen.width = W;
    screen.height = H;
    screen.var.xres = W;
    screen.var.yres = H;
    screen.var.bits_per_pixel = 32;
    screen.fix.line_length = W * 4;
    screen.bytes_per_pixel = 4;
    return 0;
}
Screen* fb_get_screen() { return &screen; }
void fb_release() { screen = Screen{}; }
void fb_update(Screen*) {}
void sound_stop() {}
void game_begins() { gameRunning = 1; }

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

} // namespace

TEST(BrowserOnRealGraphics, ListIsDrawnAndComesBackInTheNewBufferAfterAGame)
{
    char tmpl[] = "/tmp/pages-gfx-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    paths_set_root(root);
    fs::create_directories(sys_path(PATH_IMAGES_DIR));
    fs::create_directories(sys_path(PATH_SDCARD_GAME_DIR));
    fs::create_directories(sys_path(PATH_RETROARCH_DIR));
    fs::create_directories(root + "/data");
    fs::create_directories(root + "/proc/sys/vm");
    for (const char* g : {"alpha.nes", "beta.gba", "gamma.sfc"})
        std::fclose(std::fopen((sys_path(PATH_SDCARD_GAME_DIR) + "/" + g).c_str(), "w"));
    std::FILE* script = std::fopen(sys_path(PATH_START_SDCARD_SH).c_str(), "w");
    std::fputs("#!/bin/sh\nexit 0\n", script);
    std::fclose(script);
    fs::permissions(sys_path(PATH_START_SDCARD_SH), fs::perms::owner_all);

    const uint32_t bg = 0x204080;
    write_jpeg(image_path("browser_bg.jpg"), W, H, flat_rgb(W, H, 0x20, 0x40, 0x80));
    write_png(image_path("list_sel.png"), flat_png(600, 30, 0xC0, 0x00, 0x00, 0xFF));

    fb_init();
    testing::internal::CaptureStdout();
    graphics_init(fb_get_screen());  // no font file here: the built-in font
    testing::internal::GetCapturedStdout();

    browserPage.enter(0);
    ASSERT_NE(browserCur, nullptr);
    ASSERT_EQ(browserCur->count, 3);
    browserCur->sel = 1;
    browserPage.tick();
    const uint32_t* first = screen.pixels;
    EXPECT_TRUE(near(px(first, 1000, 75), bg)) << std::hex << px(first, 1000, 75);
    EXPECT_EQ(px(first, 10, 105), 0xC00000u);  // bar under row 1
    EXPECT_TRUE(near(px(first, 10, 75), bg));
    EXPECT_GT(text_pixels(first, 0), 0);
    EXPECT_GT(text_pixels(first, 1), 0);
    EXPECT_EQ(text_pixels(first, 3), 0);

    // The game leaves the display; fb_init gives a new buffer. Nothing may be
    // drawn into the old one afterwards.
    std::vector<uint32_t>& old_buffer = buffers.back();
    browserPage.handle_key(BTN_SOUTH, 1);
    std::fill(old_buffer.begin(), old_buffer.end(), 0x55555555u);
    ASSERT_NE(screen.pixels, first);
    browserPage.tick();
    const uint32_t* second = screen.pixels;
    EXPECT_EQ(px(second, 10, 105), 0xC00000u);
    EXPECT_GT(text_pixels(second, 1), 0);
    EXPECT_EQ(text_pixels(second, 3), 0);
    for (uint32_t v : old_buffer)
        ASSERT_EQ(v, 0x55555555u);

    browserPage.leave();
    paths_set_root("");
    fs::remove_all(root);
}
