// The main loop's states and transitions, one pass at a time.
#include <gtest/gtest.h>

#include "support/doubles.h"
#include "display/screen.h"
#include "launcher/main.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "pages/browser.h"
#include "pages/testmode.h"
#include "support/launcher_state.h"
#include "support/platform_test.h"

namespace {

class MainLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_clock_use_fake(1000);
        reset_shared_state();
        double_screen_up();
        double_fb_init_result(0);
        double_marker_present(false);
        calls_with_time(false);
        calls_clear();
    }
    void TearDown() override { test_clock_use_real(); }

    // The drawing and page calls of one pass, without the per-pass update.
    Calls pass(uint32_t now)
    {
        calls_clear();
        main_loop_pass(now);
        Calls out;
        for (const auto& c : calls_take())
            if (c != "screen_update")
                out.push_back(c);
        return out;
    }
};

TEST_F(MainLoop, IdleTimerShowsPreviewOnlyAfterStrictlyMoreThan200s)
{
    struct Case {
        uint32_t since, now;
        bool fires;
    };
    const Case cases[] = {
        {1000, 1000 + 200000, false},
        {1000, 1000 + 200001, true},
        {0, 900000, false},  // timer off
        // The clock wraps past 2^32 ms: differences are unsigned.
        {0xFFFFFF00u, 0xFFFFFF00u + 200000u, false},
        {0xFFFFFF00u, 0xFFFFFF00u + 200001u, true},
        {0xFFFFFF00u, 0x00000010u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.since) + " -> " + std::to_string(c.now));
        SetUp();
        shownGame = 4;
        wantedGame = 4;
        idleSince = c.since;
        EXPECT_EQ(pass(c.now), Calls{});
        EXPECT_EQ(previewMode, c.fires ? 1 : 0);
        EXPECT_EQ(menuRedraw, c.fires ? 1 : 0);
        EXPECT_EQ(idleSince, c.fires ? c.now : c.since);
        if (c.fires) {
            // The next pass shows the preview picture and restarts the timer.
            EXPECT_EQ(pass(c.now + 5), Calls{"show_preview"});
            EXPECT_EQ(idleSince, c.now + 5);
            EXPECT_EQ(wantedGame, 4);
        }
    }
}

TEST_F(MainLoop, PreviewLaunchesShownGameAfterAnother200s)
{
    previewMode = 1;
    shownGame = 3;
    wantedGame = 3;
    idleSince = 50000;
    EXPECT_EQ(pass(250000), Calls{});
    EXPECT_EQ(pass(250001), Calls{"launch_builtin_game 3"});
    EXPECT_EQ(launchGame, 3);
    EXPECT_EQ(wantedGame, 3);
    // What the launch leaves behind is the menu's (its tests run the real
    // launch): here the launch is a stand-in.
}

TEST_F(MainLoop, RedrawsWhenAskedOrWhenWantedGameChanges)
{
    wantedGame = 2;
    EXPECT_EQ(pass(5000), Calls{"update_menu 2"});
    EXPECT_EQ(shownGame, 2);
    EXPECT_EQ(idleSince, 5000u);
    EXPECT_EQ(pass(5005), Calls{});
    menuRedraw = 1;
    previewMode = 1;
    EXPECT_EQ(pass(5010), Calls{"show_preview"});
    EXPECT_EQ(menuRedraw, 0);
}

TEST_F(MainLoop, NothingAtAllWhileAGameRuns)
{
    gameRunning = 1;
    menuRedraw = 1;
    sdCardExist = 1;
    calls_clear();
    main_loop_pass(1);
    EXPECT_TRUE(calls_take().empty());  // not even the per-pass update
    gameRunning = 0;
}

TEST_F(MainLoop, CardDrawsDialogOncePerRequest)
{
    sdCardExist = 1;
    EXPECT_EQ(pass(10), Calls{"draw_storage_dialog"});
    EXPECT_EQ(dialogDrawn, 1);
    EXPECT_EQ(cardOverlay, 1);
    EXPECT_EQ(pass(15), Calls{});
    dialogDrawn = 0;  // a dialog key asks for a redraw
    EXPECT_EQ(pass(20), Calls{"draw_storage_dialog"});
}

TEST_F(MainLoop, MarkerEntersTestModeAlsoAfterTheDialog)
{
    sdCardExist = 1;
    EXPECT_EQ(pass(10), Calls{"draw_storage_dialog"});
    double_marker_present(true);
    EXPECT_EQ(pass(15), (Calls{"menu_screen_lost", "testmode.enter 0"}));
    EXPECT_EQ(curPage.load(), &testmodePage);
    EXPECT_EQ(pageReady, 1);
    EXPECT_EQ(cardOverlay, 1);
    EXPECT_EQ(pass(20), Calls{"testmode.tick"});
    pageReady = 0;
    EXPECT_EQ(pass(25), Calls{});  // tick only while the page is ready
}

TEST_F(MainLoop, CardRemovalTakesThePageDownBackToTheMenuOrPreview)
{
    for (int preview = 0; preview <= 1; preview++) {
        SCOPED_TRACE(preview ? "preview" : "menu");
        SetUp();
        previewMode = preview;
        shownGame = 5;
        wantedGame = 5;
        sdCardExist = 1;
        double_marker_present(true);
        pass(10);
        ASSERT_EQ(curPage.load(), &testmodePage);
        dialogChoice = 1;
        dialogDrawn = 1;
        sdCardExist = 0;
        // close_page redraws, and the pass redraws once more for menuRedraw.
        const Calls redraws = preview ? Calls{"show_preview", "show_preview"} : Calls{"draw_menu 5", "update_menu 5"};
        Calls expected{"testmode.leave"};
        expected.insert(expected.end(), redraws.begin(), redraws.end());
        EXPECT_EQ(pass(20), expected);
        EXPECT_EQ(curPage.load(), nullptr);
        EXPECT_EQ(pageReady, 0);
        EXPECT_EQ(cardOverlay, 0);
        EXPECT_EQ(dialogChoice, 0);
        EXPECT_EQ(dialogDrawn, 0);
        EXPECT_EQ(previewMode, preview);
        EXPECT_EQ(pass(25), Calls{});
    }
}

TEST_F(MainLoop, ADisplayThatDidNotComeBackIsTriedAgainEverySecond)
{
    double_fb_init_result(-1);
    fb_init();       // the set-up after a game failed
    wantedGame = 3;  // and a key moved the highlight meanwhile
    testing::internal::CaptureStdout();
    // Nothing is drawn while the Screen is down; the first try again comes
    // more than a second after the first pass that found it down.
    EXPECT_EQ(pass(5000), Calls{});
    EXPECT_EQ(pass(6000), Calls{});
    EXPECT_EQ(pass(6001), Calls{"fb_init"});
    EXPECT_EQ(pass(7001), Calls{});
    EXPECT_EQ(pass(7002), Calls{"fb_init"});
    testing::internal::GetCapturedStdout();
    double_fb_init_result(0);
    EXPECT_EQ(pass(8100), (Calls{"fb_init", "graphics_retarget live", "menu_screen_lost", "update_menu 3"}));
    EXPECT_EQ(pass(8105), Calls{});
    // A later loss waits its own second again.
    double_fb_init_result(-1);
    testing::internal::CaptureStdout();
    fb_init();
    EXPECT_EQ(pass(9000), Calls{});
    EXPECT_EQ(pass(9900), Calls{});
    EXPECT_EQ(pass(10001), Calls{"fb_init"});
    testing::internal::GetCapturedStdout();
}

// Once the display is back, what was on screen is drawn anew.
TEST_F(MainLoop, ADisplayThatComesBackShowsWhatWasOnIt)
{
    const struct {
        const char* name;
        int card, preview;
        const Page* page;
        Calls drawn;
    } cases[] = {
        {"menu", 0, 0, nullptr, {"update_menu 2"}},
        {"preview", 0, 1, nullptr, {"show_preview"}},
        {"dialog", 1, 0, nullptr, {"draw_storage_dialog"}},
        {"page", 1, 0, &testmodePage, {"testmode.tick"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        sdCardExist = c.card;
        previewMode = c.preview;
        shownGame = wantedGame = 2;
        curPage = c.page;
        pageReady = c.page ? 1 : 0;
        dialogDrawn = cardOverlay = c.card;  // all drawn before the game
        browserDrawn = 1;
        double_fb_init_result(-1);
        testing::internal::CaptureStdout();
        fb_init();
        pass(100);
        testing::internal::GetCapturedStdout();
        double_fb_init_result(0);
        Calls want = {"fb_init", "graphics_retarget live", "menu_screen_lost"};
        want.insert(want.end(), c.drawn.begin(), c.drawn.end());
        EXPECT_EQ(pass(1200), want);
        EXPECT_EQ(browserDrawn, 0);  // the browser draws its list on its next tick
        curPage = nullptr;
    }
}

TEST_F(MainLoop, DialogTakenDownWithoutPage)
{
    sdCardExist = 1;
    pass(10);
    sdCardExist = 0;
    EXPECT_EQ(pass(15), Calls{"update_menu 0"});
    EXPECT_EQ(cardOverlay, 0);
    EXPECT_EQ(dialogDrawn, 0);
}

}  // namespace
