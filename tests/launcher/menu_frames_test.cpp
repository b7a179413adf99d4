// The menu's frames on the whole drawing stack: the launcher core, the pages,
// the real pictures of res/, the decoders, blits and text, and the real
// display over the stand-in DRM device (sim/fake_kms); only the sound is
// left out. A cursor move redraws two game rectangles instead of the whole
// screen, so every frame it leaves is checked against what the whole redraw
// (draw_menu) gives, after every move of the position table and after every
// other way back to the menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <linux/input-event-codes.h>
#include <string>
#include <vector>

#include "display/screen.h"
#include "fixture.h"
#include "graphics/draw.h"
#include "graphics/surface.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "pages/browser.h"
#include "platform/paths.h"
#include "sim/fake_kms.h"
#include "support/platform_test.h"

namespace fs = std::filesystem;

// The display here is the real one, which each test brings up itself; the
// sound player, not part of what is drawn, is the stand-in.
void reset_surroundings() {}

namespace {

constexpr int PRESS = 1, RELEASE = 0, REPEAT = 2;
constexpr uint32_t SENTINEL = 0x5A00A55Au;

using Frame = std::vector<uint32_t>;

// A half-open rectangle of screen pixels.
struct Rect {
    int64_t x0, y0, x1, y1;
    bool holds(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

Rect game_rect(int game)
{
    const Surface& s = gameImages[game];
    return {s.x, s.y, int64_t(s.x) + s.width, int64_t(s.y) + s.height};
}

Frame frame()
{
    const Screen* s = fb_get_screen();
    return Frame(s->pixels, s->pixels + size_t(fb_row_step(s)) * s->height);
}

std::string first_difference(const Frame& got, const Frame& want)
{
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    const uint32_t step = fb_row_step(fb_get_screen());
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "first at (%zu, %zu): %08x, the whole redraw %08x", i % step, i / step,
                          got[i], want[i]);
            return text;
        }
    return "none";
}

class MenuFrames : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("DRM_CONNECTOR_CFG_PATH");
        unsetenv("MINIGUI_DRM_FB_MODE");
        reset_launcher_state();
        test_clock_use_fake(100000);
        const char* source = std::getenv("LAUNCHER_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "LAUNCHER_SOURCE_DIR names the tree whose res/ is drawn";
        // The images, the font and the music directories are those of res/.
        const std::string res = "/usr/local/share/minigui/res";
        ASSERT_EQ(std::string(PATH_IMAGES_DIR).rfind(res, 0), 0u);
        root.mkdir(res.substr(0, res.rfind('/')));
        fs::create_directory_symlink(std::string(source) + "/res", root / res);
        install_start_script(root);
        root.write(PATH_SDCARD_GAME_DIR "/alpha.nes", "rom");
        root.write(PATH_SDCARD_GAME_DIR "/beta.gba", "rom");
        root.write(PATH_VERSION_FILE, "version 1\n");

        fake_kms_configure(fake_kms_default_topology());
        testing::internal::CaptureStdout();
        ASSERT_EQ(fb_init(), 0);
        launcher_startup();
        graphics_init(fb_get_screen());
        testing::internal::GetCapturedStdout();
        const Screen* s = fb_get_screen();
        ASSERT_TRUE(s->pixels);
        // The background must cover the screen, or every redraw is whole.
        ASSERT_EQ(s->width, uint32_t(menuBackground.width));
        ASSERT_EQ(s->height, uint32_t(menuBackground.height));
        for (int game = 0; game < 6; game++)
            ASSERT_GT(gameImages[game].width, 0) << "game " << game;
        idleSince = uint32_t(test_clock_now_ms());
    }
    void TearDown() override
    {
        if (const Page* page = curPage)
            page->leave();
        curPage = nullptr;
        for (Surface* s : {&menuBackground, &selectBox})
            surface_free(s);
        for (Surface& s : gameImages)
            surface_free(&s);
        fb_release();
        test_clock_use_real();
    }

    void pass()
    {
        test_clock_advance_ms(5);
        main_loop_pass(uint32_t(test_clock_now_ms()));
    }
    void key(int code, int value = PRESS)
    {
        menu_handle_key(code, value, 1);
        idleSince = uint32_t(test_clock_now_ms());
    }
    void put_cursor(int game)
    {
        menuCursor = game;
        menuRow = game / 3;
        wantedGame = game;
        menuRedraw = 1;
        pass();
    }
    // The back buffer after the pass that has just run, checked against the
    // whole redraw of the same game, which then stands in the back buffer.
    void expect_whole_redraws_frame(const std::string& what)
    {
        ASSERT_EQ(previewMode, 0) << what;
        ASSERT_EQ(shownGame, wantedGame) << what;
        const Frame drawn = frame();
        draw_menu();
        const Frame whole = frame();
        EXPECT_TRUE(drawn == whole) << what << ": " << first_difference(drawn, whole);
    }
    // Back from the preview: the back key held past 5000 ms.
    void leave_preview()
    {
        key(BTN_TL);
        test_clock_advance_ms(5001);
        key(BTN_TL, REPEAT);
        key(BTN_TL, RELEASE);
        pass();
    }

    TempRoot root;
};

struct Move {
    int code;
    const char* name;
};
const Move MOVES[] = {{KEY_RIGHT, "KEY_RIGHT"}, {KEY_LEFT, "KEY_LEFT"}, {KEY_UP, "KEY_UP"}, {KEY_DOWN, "KEY_DOWN"}};

TEST_F(MenuFrames, EveryMoveOfThePositionTableGivesTheWholeRedrawsFrame)
{
    for (int from = 0; from < 6; from++)
        for (const Move& m : MOVES) {
            const std::string what = "game " + std::to_string(from) + " " + m.name;
            put_cursor(from);
            expect_whole_redraws_frame(what + ", before");
            key(m.code);
            key(m.code, RELEASE);
            pass();
            ASSERT_NE(shownGame, from) << what;
            expect_whole_redraws_frame(what);
        }
}

TEST_F(MenuFrames, AMoveWritesOnlyTheRectanglesOfTheTwoGames)
{
    for (int from = 0; from < 6; from++)
        for (const Move& m : MOVES) {
            const std::string what = "game " + std::to_string(from) + " " + m.name;
            put_cursor(from);
            key(m.code);
            const int to = wantedGame;
            // The whole redraw of the game the move goes to...
            shownGame = uint8_t(to);
            draw_menu();
            const Frame want = frame();
            // ...and the frame the move starts from, with every pixel outside
            // the two rectangles set to a value that no picture gives.
            shownGame = uint8_t(from);
            draw_menu();
            const Rect a = game_rect(from), b = game_rect(to);
            Screen* s = fb_get_screen();
            const uint32_t step = fb_row_step(s);
            for (uint32_t y = 0; y < s->height; y++)
                for (uint32_t x = 0; x < s->width; x++)
                    if (!a.holds(x, y) && !b.holds(x, y))
                        s->pixels[size_t(y) * step + x] = SENTINEL;

            pass();
            ASSERT_EQ(shownGame, to) << what;
            const Frame got = frame();
            size_t wrong = 0, written = 0;
            for (uint32_t y = 0; y < s->height; y++)
                for (uint32_t x = 0; x < s->width; x++) {
                    const size_t i = size_t(y) * step + x;
                    if (a.holds(x, y) || b.holds(x, y))
                        wrong += got[i] != want[i];
                    else
                        written += got[i] != SENTINEL;
                }
            EXPECT_EQ(wrong, 0u) << what << ": pixels of the two rectangles unlike the whole redraw";
            EXPECT_EQ(written, 0u) << what << ": pixels written outside the two rectangles";
        }
}

TEST_F(MenuFrames, EveryOtherWayBackToTheMenuGivesTheWholeRedrawsFrame)
{
    // After each way back, the frame of that redraw and of the move after it.
    auto check = [&](const std::string& what) {
        expect_whole_redraws_frame(what);
        key(KEY_RIGHT);
        pass();
        expect_whole_redraws_frame(what + ", then KEY_RIGHT");
    };

    check("the first draw");

    key(BTN_TR);
    key(BTN_TR, RELEASE);
    pass();
    ASSERT_EQ(previewMode, 1);
    leave_preview();
    check("the preview");

    test_clock_advance_ms(200001);
    pass();
    ASSERT_EQ(previewMode, 1);
    pass();  // shows the preview picture
    leave_preview();
    check("the idle timer's preview");

    sdCardExist = 1;
    pass();
    ASSERT_EQ(dialogDrawn, 1);
    dialog_handle_key(BTN_TR, PRESS, 1);  // "Local Storage"
    pass();
    check("the dialog's Local Storage");

    sdCardExist = 1;
    pass();
    dialog_handle_key(KEY_RIGHT, PRESS, 1);
    pass();
    dialog_handle_key(BTN_TR, PRESS, 1);  // "Micro SD Card": the browser
    ASSERT_EQ(curPage.load(), &browserPage);
    pass();
    sdCardExist = 0;
    pass();
    ASSERT_EQ(curPage.load(), nullptr);
    check("the browser and the card's removal");

    root.write(PATH_TEST_MARKER, "");
    sdCardExist = 1;
    pass();
    ASSERT_NE(curPage.load(), nullptr);
    pass();
    sdCardExist = 0;
    pass();
    check("the test mode page and the card's removal");
    fs::remove(root / PATH_TEST_MARKER);

    sdCardExist = 1;
    pass();
    sdCardExist = 0;
    pass();
    check("the dialog and the card's removal");

    key(BTN_TR);
    key(BTN_TR, RELEASE);
    pass();
    key(BTN_TR);
    testing::internal::CaptureStdout();
    key(BTN_TR, RELEASE);  // the game runs, the display is made anew
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(root.read("/data/args.log").empty(), false);
    pass();
    check("a game");

    // The display does not come back after a game: nothing is drawn, and
    // the moves meanwhile neither draw nor leave anything behind.
    fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, true);
    previewMode = 1;
    suppressLaunch = 0;
    testing::internal::CaptureStdout();
    key(BTN_TR, RELEASE);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(fb_get_screen()->pixels, nullptr);
    key(KEY_RIGHT);
    pass();
    key(KEY_DOWN);
    pass();
    // The main loop's next try brings it back.
    fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, false);
    test_clock_advance_ms(1001);
    pass();
    ASSERT_NE(fb_get_screen()->pixels, nullptr);
    check("the display coming back");
}

}  // namespace
