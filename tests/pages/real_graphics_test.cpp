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
#include <jpeglib.h>
#include <png.h>

#include "display/screen.h"
#include "graphics/draw.h"
#include "pages/browser.h"
#include "pages/game_tree.h"
#include "platform/paths.h"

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

void write_jpeg(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int x = 0; x < w; x++) {
        row[3 * x] = r;
        row[3 * x + 1] = g;
        row[3 * x + 2] = b;
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void write_png_rgba(const std::string& path, int w, int h, uint32_t rgba)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = rgba >> 24;
        px[i + 1] = (rgba >> 16) & 0xFF;
        px[i + 2] = (rgba >> 8) & 0xFF;
        px[i + 3] = rgba & 0xFF;
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    ASSERT_NE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr), 0) << img.message;
}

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
    write_jpeg(image_path("browser_bg.jpg"), W, H, 0x20, 0x40, 0x80);
    write_png_rgba(image_path("list_sel.png"), 600, 30, 0xC00000FFu);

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
