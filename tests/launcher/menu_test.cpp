// The main menu's and the storage dialog's key handlers, their drawing and
// the launch of a built-in game through a real start script.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <string>
#include <vector>

#include "support/doubles.h"
#include "fixture.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/pages.h"
#include "launcher/sd_monitor.h"
#include "launcher/state.h"
#include "pages/browser.h"
#include "platform/paths.h"
#include "support/command_on_path.h"
#include "support/platform_test.h"

namespace {

constexpr int PRESS = 1;
constexpr int RELEASE = 0;
constexpr int REPEAT = 2;
// The effect's number tells the two apart, 0 for a move and 1 for select. Tests compare the whole
// call log with these lists, so an extra, missing or reordered call fails as well.
const Calls MOVE_SOUND = {"sound_load_effect 0", "sound_play"};
const Calls SELECT_SOUND = {"sound_load_effect 1", "sound_play"};

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_launcher_state();
        // One test makes the display fail to start, so the result is put back to success before
        // each test.
        double_fb_init_result(0);
        test_clock_use_fake(100000);
        install_start_script(root);
        // Comes last, so that no call recorded during the set-up can turn up in a test's first
        // check.
        calls_clear();
    }
    void TearDown() override { test_clock_use_real(); }

    void key(int code, int value) { menu_handle_key(code, value, 1); }
    // Sets the cursor and its row together, as they must agree: game 4 gives row 4 / 3 = 1.
    // wantedGame is left alone, so a test that depends on it sets it itself.
    void put_cursor(int game)
    {
        menuCursor = game;
        menuRow = game / 3;
    }
    // The log grows by one line for each launch, such as "1:4" for game 4, and reads as an empty
    // string before the first one.
    std::string script_runs() { return root.read("/data/args.log"); }

    TempRoot root;
};

struct MoveCase {
    int from;
    int code;
    int to;
};

// The games stand in two rows of three, 0 to 2 above 3 to 5. Right from 2 therefore wraps to 0 and
// not on to 3, while up and down both switch rows and keep the column: 1 goes to 4 either way.
TEST_F(MenuTest, ArrowsWrapWithinTheRowAndKeepTheColumnAcrossRows)
{
    const MoveCase cases[] = {
        {0, KEY_RIGHT, 1}, {1, KEY_RIGHT, 2}, {2, KEY_RIGHT, 0}, {3, KEY_RIGHT, 4},
        {4, KEY_RIGHT, 5}, {5, KEY_RIGHT, 3}, {0, KEY_LEFT, 2},  {1, KEY_LEFT, 0},
        {3, KEY_LEFT, 5},  {5, KEY_LEFT, 4},  {1, KEY_UP, 4},    {4, KEY_UP, 1},
        {1, KEY_DOWN, 4},  {4, KEY_DOWN, 1},  {0, KEY_DOWN, 3},  {5, KEY_UP, 2},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " code " + std::to_string(c.code));
        put_cursor(c.from);
        // Starts each case from a settled menu. Without these two lines the previous case's target
        // and redraw request would still stand, and a move that failed to set them could go
        // unnoticed.
        wantedGame = c.from;
        menuRedraw = 0;
        key(c.code, PRESS);
        EXPECT_EQ(menuCursor, c.to);
        EXPECT_EQ(menuRow, c.to / 3);
        EXPECT_EQ(wantedGame, c.to);
        EXPECT_EQ(menuRedraw, 1);
        EXPECT_EQ(calls_take(), MOVE_SOUND);
    }
}

// Arrows act on the press alone, so holding one down does not run the cursor along the row. A
// repeat of the select key must not open the preview either.
TEST_F(MenuTest, ArrowReleasesRepeatsAndOtherKeysDoNothing)
{
    const int events[][2] = {{KEY_RIGHT, RELEASE}, {KEY_LEFT, REPEAT}, {KEY_UP, RELEASE},
                             {BTN_SOUTH, PRESS},   {BTN_EAST, PRESS},  {BTN_TR, REPEAT}};
    put_cursor(1);
    for (const auto& e : events) {
        key(e[0], e[1]);
        EXPECT_EQ(menuCursor, 1) << e[0] << " " << e[1];
        EXPECT_EQ(menuRedraw, 0) << e[0] << " " << e[1];
        EXPECT_EQ(previewMode, 0) << e[0] << " " << e[1];
    }
    // Checked once after the loop, since nothing empties the log between the events: a sound from
    // any of them would still be there.
    EXPECT_TRUE(calls_take().empty());
}

TEST_F(MenuTest, PreviewIgnoresArrowsAndShortBackPresses)
{
    put_cursor(4);
    wantedGame = 4;
    previewMode = 1;
    for (int code : {KEY_RIGHT, KEY_LEFT, KEY_UP, KEY_DOWN})
        key(code, PRESS);
    key(BTN_TL, PRESS);
    // Far below the 5000 ms needed to leave, so neither the repeat nor the release ends the
    // preview.
    test_clock_advance_ms(300);
    key(BTN_TL, REPEAT);
    key(BTN_TL, RELEASE);
    EXPECT_TRUE(calls_take().empty());
    EXPECT_EQ(menuCursor, 4);
    EXPECT_EQ(wantedGame, 4);
    EXPECT_EQ(previewMode, 1);
    EXPECT_EQ(menuRedraw, 0);
}

// The time held is the difference between the repeat and the press on a 32-bit clock, and exactly
// 5000 ms is not yet enough. In the wrapping case the press is at 4294965296 and the repeat 5001
// ms later reads 3001; the unsigned difference is still 5001, so the preview ends.
TEST_F(MenuTest, BackAutorepeatLeavesThePreviewOnlyAfterStrictlyMoreThan5000Ms)
{
    struct Case {
        int previewBefore;
        uint64_t pressedAt;
        uint64_t heldMs;
        int previewAfter;
    };
    const Case cases[] = {
        {1, 100000, 4999, 1},
        {1, 100000, 5000, 1},
        {1, 100000, 5001, 0},
        // The 32-bit clock wraps between press and repeat.
        {1, (1ull << 32) - 2000, 5001, 0},
        {1, (1ull << 32) - 2000, 5000, 1},
        // In the menu a hold does nothing.
        {0, 100000, 9000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("preview " + std::to_string(c.previewBefore) + " pressed at " + std::to_string(c.pressedAt) +
                     " held " + std::to_string(c.heldMs));
        // The cursor and the wanted game differ on purpose. Leaving the preview sets wantedGame
        // back to the cursor's game, 2, while staying in it keeps 5.
        put_cursor(2);
        wantedGame = 5;
        previewMode = static_cast<uint8_t>(c.previewBefore);
        menuRedraw = 0;
        test_clock_set_ms(c.pressedAt);
        key(BTN_TL, PRESS);
        test_clock_advance_ms(c.heldMs);
        key(BTN_TL, REPEAT);
        const bool left = c.previewBefore == 1 && c.previewAfter == 0;
        EXPECT_EQ(previewMode, c.previewAfter);
        EXPECT_EQ(menuRedraw, left ? 1 : 0);
        EXPECT_EQ(wantedGame, left ? 2 : 5);
        EXPECT_TRUE(calls_take().empty());
    }
}

// What the menu and the dialog show at the moment an effect's samples are
// handed over, against what they show afterwards: the menu plays first and
// then moves; the dialog toggles first and then plays, and asks for its
// redraw last.
TEST_F(MenuTest, EffectsComeBeforeTheMenuChangesAndBetweenTheDialogsToggleAndItsRedraw)
{
    // Puts all the watched state into one string, so that a single comparison covers every value
    // and a failure prints them side by side.
    auto state = [] {
        return "cursor=" + std::to_string(menuCursor) + " wanted=" + std::to_string(wantedGame.load()) +
               " redraw=" + std::to_string(menuRedraw.load()) + " preview=" + std::to_string(previewMode.load()) +
               " launch=" + std::to_string(launchGame.load()) + " choice=" + std::to_string(dialogChoice.load()) +
               " drawn=" + std::to_string(dialogDrawn.load());
    };
    std::string atSound;
    // Runs inside the key handler, at the moment it plays the sound, and so catches the state
    // halfway through the handler.
    double_on("sound_play", [&] { atSound = state(); });
    struct Case {
        const char* what;
        int preview;
        bool dialog;
        int code, value;
        const char* atSound;
        const char* after;
    };
    // In "right" the cursor is still 1 at the sound and 2 afterwards. In "dialog right" the choice
    // is already 1 at the sound, but drawn goes to 0 only after it. For the released select key,
    // the launch has finished by the second look: preview is 0 and launch holds the game's number.
    const Case cases[] = {
        {"right", 0, false, KEY_RIGHT, PRESS, "cursor=1 wanted=1 redraw=0 preview=0 launch=-1 choice=0 drawn=1",
         "cursor=2 wanted=2 redraw=1 preview=0 launch=-1 choice=0 drawn=1"},
        {"left", 0, false, KEY_LEFT, PRESS, "cursor=1 wanted=1 redraw=0 preview=0 launch=-1 choice=0 drawn=1",
         "cursor=0 wanted=0 redraw=1 preview=0 launch=-1 choice=0 drawn=1"},
        {"down", 0, false, KEY_DOWN, PRESS, "cursor=1 wanted=1 redraw=0 preview=0 launch=-1 choice=0 drawn=1",
         "cursor=4 wanted=4 redraw=1 preview=0 launch=-1 choice=0 drawn=1"},
        {"select: the preview", 0, false, BTN_TR, PRESS,
         "cursor=1 wanted=1 redraw=0 preview=0 launch=-1 choice=0 drawn=1",
         "cursor=1 wanted=1 redraw=1 preview=1 launch=-1 choice=0 drawn=1"},
        {"select released: the game", 1, false, BTN_TR, RELEASE,
         "cursor=1 wanted=1 redraw=0 preview=1 launch=-1 choice=0 drawn=1",
         "cursor=1 wanted=1 redraw=0 preview=0 launch=1 choice=0 drawn=1"},
        {"dialog right", 0, true, KEY_RIGHT, PRESS, "cursor=1 wanted=1 redraw=0 preview=0 launch=-1 choice=1 drawn=1",
         "cursor=1 wanted=1 redraw=0 preview=0 launch=-1 choice=1 drawn=0"},
        {"dialog left", 0, true, KEY_LEFT, PRESS, "cursor=1 wanted=1 redraw=0 preview=0 launch=-1 choice=1 drawn=1",
         "cursor=1 wanted=1 redraw=0 preview=0 launch=-1 choice=1 drawn=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A launch leaves its game number in launchGame, which would show up in the strings of the
        // cases after it.
        reset_launcher_state();
        put_cursor(1);
        wantedGame = 1;
        previewMode = static_cast<uint8_t>(c.preview);
        // With the flag as the reset leaves it, a select release in the preview starts nothing,
        // and the launch case needs it to start the game.
        suppressLaunch = 0;
        dialogDrawn = 1;
        // A case that plays no sound then fails on an empty string instead of passing on the state
        // caught in an earlier case.
        atSound.clear();
        if (c.dialog)
            dialog_handle_key(c.code, c.value, 1);
        else
            key(c.code, c.value);
        EXPECT_EQ(atSound, c.atSound);
        EXPECT_EQ(state(), c.after);
    }
    // The callback holds references to this test's local variables, so it must be gone before they
    // are.
    double_on("sound_play", nullptr);
}

TEST_F(MenuTest, SelectPressReleasePressReleaseLaunchesTheHighlightedGame)
{
    put_cursor(4);
    key(BTN_TR, PRESS);
    EXPECT_EQ(calls_take(), SELECT_SOUND);
    EXPECT_EQ(previewMode, 1);
    EXPECT_EQ(suppressLaunch, 1);
    EXPECT_EQ(wantedGame, 4);
    EXPECT_EQ(menuRedraw, 1);

    key(BTN_TR, RELEASE);
    key(BTN_TR, PRESS);
    EXPECT_TRUE(calls_take().empty());
    EXPECT_EQ(suppressLaunch, 0);
    EXPECT_EQ(script_runs(), "");

    idleSince = 1234;
    shownGame = 4;
    CommandOnPath sync("sync", root / "/data/args.log");
    // The game gets the display released: the script runs between the
    // release and the new set-up.
    std::vector<std::string> runsAt;
    for (const char* call : {"fb_release", "fb_init"})
        double_on(call, [this, &runsAt] { runsAt.push_back(script_runs()); });
    key(BTN_TR, RELEASE);
    for (const char* call : {"fb_release", "fb_init"})
        double_on(call, nullptr);
    // At the set-up the script has run ("sync &", started just before, may
    // have written its line too).
    ASSERT_EQ(runsAt.size(), 2u);
    EXPECT_EQ(runsAt[0], "");
    EXPECT_EQ(runsAt[1].substr(0, 4), "1:4\n");
    // "sync &" runs once the script has returned, in the background.
    EXPECT_EQ(wait_for_file_text(root / "/data/args.log", "1:4\nsync\n"), "1:4\nsync\n");
    EXPECT_EQ(calls_take(),
              (Calls{"sound_load_effect 1", "sound_play", "sound_stop", "fb_release", "fb_init",
                     "graphics_retarget live", "blit_fullscreen background.jpg", "blit_image game_4.png 364 418"}));
    EXPECT_EQ(root.read("/proc/sys/vm/drop_caches"), "3\n");
    EXPECT_EQ(launchGame, 4);
    EXPECT_EQ(wantedGame, 4);
    EXPECT_EQ(gameRunning, 0);
    EXPECT_EQ(previewMode, 0);
    EXPECT_EQ(idleSince, 0u);
}

// The preview and the cleared flag are set by hand, which skips the opening press. Both are set
// again for each game because a launch ends the preview. The log is compared as a whole at the
// end, so a game started twice or out of order fails too.
TEST_F(MenuTest, EveryGameNumberReachesTheScriptAsItsOnlyArgument)
{
    std::string expected;
    for (int game = 0; game < 6; game++) {
        put_cursor(game);
        previewMode = 1;
        suppressLaunch = 0;
        key(BTN_TR, RELEASE);
        expected += "1:" + std::to_string(game) + "\n";
    }
    EXPECT_EQ(script_runs(), expected);
}

TEST_F(MenuTest, SelectReleaseWithoutPressLaunchesOnlyAfterAnEarlierPreviewPress)
{
    // Right after start-up: the idle timer showed the preview while the key
    // was held; its release starts nothing.
    previewMode = 1;
    key(BTN_TR, RELEASE);
    EXPECT_EQ(script_runs(), "");
    EXPECT_EQ(previewMode, 1);

    // A press in that preview, then the back key held back to the menu
    // without a select release: suppressLaunch stays 0.
    put_cursor(3);
    key(BTN_TR, PRESS);
    key(BTN_TL, PRESS);
    // Longer than the 5000 ms limit, so the repeat that follows goes back to the menu.
    test_clock_advance_ms(6000);
    key(BTN_TL, REPEAT);
    ASSERT_EQ(previewMode, 0);

    // The idle timer shows the preview again; a lone release now launches.
    previewMode = 1;
    key(BTN_TR, RELEASE);
    EXPECT_EQ(script_runs(), "1:3\n");
}

// With the preview already showing, the idle timer starts the game instead: 250001 - 50000 is
// 200001 ms without a key. The launch leaves idleSince at 0, which means the timer is off and not
// that it started at time 0, so even a clock value of 4000000000 brings no preview.
TEST_F(MenuTest, AfterAGameStartedByTheIdleTimerTheTimerStaysOffUntilTheMenuIsRedrawn)
{
    previewMode = 1;
    shownGame = 3;
    wantedGame = 3;
    idleSince = 50000;
    main_loop_pass(250001);
    EXPECT_EQ(script_runs(), "1:3\n");
    calls_clear();
    // The launch left the menu; no later pass shows the preview by itself.
    for (uint32_t now : {900000u, 2000000u, 4000000000u})
        main_loop_pass(now);
    EXPECT_EQ(previewMode, 0);
    EXPECT_EQ(calls_take(), Calls(3, "screen_update"));  // the per-pass update only
    EXPECT_EQ(script_runs(), "1:3\n");
    // A redraw starts the timer again.
    menuRedraw = 1;
    // This pass carries out the redraw and starts the timer at its own time; the next comes one
    // millisecond past the limit counted from there.
    main_loop_pass(4000000005u);
    main_loop_pass(4000000005u + ELAPSED_LIMIT_IDLE_MS + 1);
    EXPECT_EQ(previewMode, 1);
}

// The two numbers after each path are the picture's place on the screen. Those of the games are
// the same ones the drawing tests expect in their blits, such as 364 418 for game 4.
TEST_F(MenuTest, StartUpLoadsTheGameImagesAtTheirPlacesOnTheMenu)
{
    launcher_startup();
    const std::string dir = root / PATH_IMAGES_DIR;
    EXPECT_EQ(calls_matching("load_image"), (Calls{
                                                "load_image " + dir + "messagebox_sel.png 0 0 0",
                                                "load_image " + dir + "background.jpg 0 0 1",
                                                "load_image " + dir + "game_0.png 90 188 0",
                                                "load_image " + dir + "game_1.png 359 190 0",
                                                "load_image " + dir + "game_2.png 650 191 0",
                                                "load_image " + dir + "game_3.png 87 418 0",
                                                "load_image " + dir + "game_4.png 364 418 0",
                                                "load_image " + dir + "game_5.png 627 418 0",
                                            }));
}

TEST_F(MenuTest, LaunchCarriesOnWhenTheDisplayDoesNotComeBack)
{
    double_fb_init_result(-1);
    // Launches directly and not through the key handler, so the expected calls begin with
    // sound_stop and hold no select sound.
    set_launch_game(2);
    shownGame = 2;
    launch_builtin_game();
    EXPECT_EQ(script_runs(), "1:2\n");
    // The drawing calls are still made after the failed start; the difference from a good launch
    // is that graphics_retarget is given a dead screen.
    EXPECT_EQ(calls_take(), (Calls{"sound_stop", "fb_release", "fb_init", "graphics_retarget dead",
                                   "blit_fullscreen background.jpg", "blit_image game_2.png 650 191"}));
    EXPECT_EQ(gameRunning, 0);
}

TEST_F(MenuTest, DrawingTheMenuThePreviewAndTheDialog)
{
    shownGame = 5;
    draw_menu();
    EXPECT_EQ(calls_take(), (Calls{"blit_fullscreen background.jpg", "blit_image game_5.png 627 418"}));

    show_preview();
    EXPECT_EQ(calls_take(), (Calls{"show_image " + (root / PATH_IMAGES_DIR "game_prev.jpg")}));
    // While a game runs the display is not the launcher's to draw on, so the preview request must
    // do nothing at all.
    gameRunning = 1;
    show_preview();
    EXPECT_TRUE(calls_take().empty());
    gameRunning = 0;

    const Calls text = {"fill_screen ff000000", "set_colour 255 255 255 255",
                        "draw_text 300 250 1 Micro SD Card Mounted", "draw_text 300 330 1 Local Storage",
                        "draw_text 590 330 1 Micro SD Card"};
    // The highlight is drawn after the text, 30 pixels left of and above the chosen label: the
    // label at 300 330 gives 270 300, the one at 590 330 gives 560 300. Drawing the dialog also
    // sets idleSince to 0, so the idle timer does not run behind it.
    for (int choice : {0, 1}) {
        dialogChoice = choice;
        idleSince = 777;
        draw_storage_dialog();
        Calls expected = text;
        expected.push_back(choice == 0 ? "blit_image_at messagebox_sel.png 270 300"
                                       : "blit_image_at messagebox_sel.png 560 300");
        EXPECT_EQ(calls_take(), expected);
        EXPECT_EQ(idleSince, 0u);
    }
}

// With two choices, left and right both mean "the other one": the three keys take the choice from
// 0 to 1, back to 0 and to 1 again.
TEST_F(MenuTest, DialogLeftAndRightToggleTheChoiceWithSoundAndRedraw)
{
    sdCardExist = 1;
    for (int code : {KEY_LEFT, KEY_RIGHT, KEY_RIGHT}) {
        int before = dialogChoice;
        // The toggle asks for a redraw by clearing this flag, so it is set again before each key.
        dialogDrawn = 1;
        dialog_handle_key(code, PRESS, 1);
        EXPECT_EQ(dialogChoice, 1 - before);
        EXPECT_EQ(dialogDrawn, 0);
        EXPECT_EQ(calls_take(), MOVE_SOUND);
    }
}

// Runs with both choices because select does something different on each: it would clear
// sdCardExist on the first and set curPage on the second. Both are checked, so a release or repeat
// taken for a press would show.
TEST_F(MenuTest, DialogIgnoresOtherKeysReleasesAndRepeats)
{
    const int events[][2] = {
        {KEY_UP, PRESS},     {KEY_DOWN, PRESS},   {BTN_TL, PRESS},   {BTN_SOUTH, PRESS},
        {KEY_LEFT, RELEASE}, {KEY_RIGHT, REPEAT}, {BTN_TR, RELEASE}, {BTN_TR, REPEAT},
    };
    sdCardExist = 1;
    for (int choice : {0, 1}) {
        for (const auto& e : events) {
            SCOPED_TRACE(std::to_string(e[0]) + " " + std::to_string(e[1]));
            dialogChoice = choice;
            dialogDrawn = 1;
            dialog_handle_key(e[0], e[1], 1);
            EXPECT_EQ(dialogChoice, choice);
            EXPECT_EQ(dialogDrawn, 1);
            EXPECT_EQ(sdCardExist, 1);
            EXPECT_EQ(curPage.load(), nullptr);
            EXPECT_TRUE(calls_take().empty());
        }
    }
}

TEST_F(MenuTest, DialogSelectOnMicroSdCardEntersTheBrowserSilently)
{
    sdCardExist = 1;
    dialogChoice = 1;
    dialog_handle_key(BTN_TR, PRESS, 1);
    // The whole log is this one call, so no select sound is played. sdCardExist stays 1, as the
    // card is still in use while the browser is open.
    EXPECT_EQ(calls_take(), Calls{"browser.enter 0"});
    EXPECT_EQ(curPage.load(), &browserPage);
    EXPECT_EQ(pageReady, 1);
    EXPECT_EQ(sdCardExist, 1);
}

TEST_F(MenuTest, LocalStorageReturnsToTheMenuAndIgnoresTheCardUntilItIsAddedAgain)
{
    const std::string add = "add@/devices/platform/ff500000.mmc/mmc_host/mmc0/block/mmcblk0";
    sdCardExist = 1;
    // The shown and the wanted game agree, so the passes below have no cursor move of their own to
    // draw.
    shownGame = 1;
    wantedGame = 1;
    main_loop_pass(test_clock_now_ms());
    EXPECT_EQ(cardOverlay, 1);
    EXPECT_EQ(calls_matching("blit_image_at"), Calls{"blit_image_at messagebox_sel.png 270 300"});
    calls_clear();

    dialog_handle_key(BTN_TR, PRESS, 1);
    EXPECT_EQ(sdCardExist, 0);
    // The idle timer, off while the dialog was up, starts again from the moment of the key press.
    EXPECT_EQ(idleSince, static_cast<uint32_t>(test_clock_now_ms()));
    // The key handler draws the whole menu itself, without waiting for the main loop.
    EXPECT_EQ(calls_take(), (Calls{"blit_fullscreen background.jpg", "blit_image game_1.png 359 190"}));

    // The next pass takes the dialog down and redraws, finding the menu on
    // the screen: only game 1's rectangle (the stand-in's pictures are 1 x 1);
    // later passes stay on the menu.
    for (int pass = 0; pass < 3; pass++)
        main_loop_pass(test_clock_now_ms());
    EXPECT_EQ(cardOverlay, 0);
    EXPECT_EQ(dialogDrawn, 0);
    EXPECT_EQ(calls_take(), (Calls{"blit_fullscreen_rect background.jpg 359 190 1 1", "blit_image game_1.png 359 190",
                                   "screen_update", "screen_update", "screen_update"}));

    // The card is still in; only a new "add" brings the dialog back, with
    // "Local Storage" highlighted.
    dialogChoice = 0;
    // The length counts the terminating zero, which c_str() supplies. The message alone must bring
    // the dialog back, as the test does not set sdCardExist again.
    sd_monitor_handle_message(add.c_str(), static_cast<long>(add.size()) + 1);
    main_loop_pass(test_clock_now_ms());
    EXPECT_EQ(cardOverlay, 1);
    EXPECT_EQ(calls_matching("blit_image_at"), Calls{"blit_image_at messagebox_sel.png 270 300"});
}

}  // namespace
