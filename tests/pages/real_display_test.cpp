// The browser on the whole drawing stack (real display over the stand-in DRM
// device, real decoders and text) across game launches, one of which finds
// the display gone when it takes it back.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <linux/input-event-codes.h>
#include <string>

#include <gtest/gtest.h>

#include "display/screen.h"
#include "launcher/main.h"
#include "launcher/state.h"
#include "graphics/draw.h"
#include "pages/browser.h"
#include "pages/game_tree.h"
#include "platform/paths.h"
#include "sim/fake_kms.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// Pixels of `row`'s text area brighter than the dark background.
int text_pixels(const Screen* s, int row)
{
    if (!s->pixels)
        return 0;
    int n = 0;
    for (uint32_t y = 60 + 30 * row; y < 90u + 30 * row && y < s->height; y++)
        for (uint32_t x = 50; x < 400 && x < s->width; x++)
            n += (s->pixels[y * fb_row_step(s) + x] & 0xFFFFFFu) == 0xFFFFFFu;
    return n;
}

}  // namespace

TEST(BrowserOnRealDisplay, GameLaunchSurvivesTheDisplayNotComingBack)
{
    unsetenv("DRM_CONNECTOR_CFG_PATH");
    unsetenv("MINIGUI_DRM_FB_MODE");
    TempRoot tmp("pages-kms");
    const std::string root = tmp.path();
    fs::create_directories(rooted(PATH_SDCARD_GAME_DIR));
    fs::create_directories(root + "/data");
    fs::create_directories(root + "/proc/sys/vm");
    for (const char* g : {"alpha.nes", "beta.gba"})
        std::fclose(std::fopen((rooted(PATH_SDCARD_GAME_DIR) + "/" + g).c_str(), "w"));
    std::FILE* script = std::fopen(sys_path(PATH_START_SDCARD_SH).c_str(), "w");
    std::fputs("#!/bin/sh\nexit 3\n", script);
    std::fclose(script);
    fs::permissions(rooted(PATH_START_SDCARD_SH), fs::perms::owner_all);

    fake_kms_configure(fake_kms_default_topology());
    testing::internal::CaptureStdout();
    ASSERT_EQ(fb_init(), 0);
    graphics_init(fb_get_screen());  // no pictures, no font file: built-in font
    browserPage.enter(0);
    browserPage.tick();
    testing::internal::GetCapturedStdout();
    const Screen* s = fb_get_screen();
    EXPECT_GT(text_pixels(s, 0), 0);
    EXPECT_GT(text_pixels(s, 1), 0);

    // The display cannot be set up again after the game: nothing is drawn,
    // the launcher carries on with the page as it was.
    fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, true);
    testing::internal::CaptureStdout();
    browserPage.handle_key(BTN_SOUTH, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fb_init failed."), std::string::npos) << out;
    EXPECT_EQ(s->pixels, nullptr);
    EXPECT_EQ(gameRunning.load(), 0);
    browserPage.tick();
    browserPage.handle_key(KEY_DOWN, 1);
    browserPage.tick();
    EXPECT_EQ(browserCur->sel, 1);

    // The next game's return finds the display again and the list comes back.
    fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, false);
    testing::internal::CaptureStdout();
    browserPage.handle_key(BTN_SOUTH, 1);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(s->pixels, nullptr);
    browserPage.tick();
    EXPECT_GT(text_pixels(s, 0), 0);
    EXPECT_GT(text_pixels(s, 1), 0);

    browserPage.leave();
    fb_release();
}
