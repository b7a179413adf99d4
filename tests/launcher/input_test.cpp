// The event devices as real FIFOs under a private root, fed with real
// input_event records; the wait, the read and the dispatch sweeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <linux/input.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/doubles.h"
#include "fixture.h"
#include "launcher/input.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "pages/testqa.h"
#include "support/platform_test.h"

namespace {

class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_launcher_state();
        test_clock_use_fake(50000);
        calls_clear();
    }
    void TearDown() override
    {
        reset_launcher_state();
        test_clock_use_real();
    }

    // One wait and one sweep, as the input thread runs them; the feeds have
    // data, so the wait returns at once.
    int sweep()
    {
        EXPECT_EQ(wait_input(), 0);
        return dispatch_input();
    }

    // A page is current with the card in: every event reaches the page.
    void show_probe_page()
    {
        sdCardExist = 1;
        curPage = &probePage;
        pageReady = 1;
    }

    TempRoot root;
};

TEST_F(InputTest, OpensTheDevicesThatExistAndReopensOnRescan)
{
    EventFeed feed0(root, 0);
    EventFeed feed2(root, 2);
    open_input_devices();
    EXPECT_GE(inputFds[0], 0);
    EXPECT_EQ(inputFds[1], -1);
    EXPECT_GE(inputFds[2], 0);
    for (int n = 3; n < INPUT_DEVICE_COUNT; n++)
        EXPECT_EQ(inputFds[n], -1) << n;

    EventFeed feed3(root, 3);
    reopen_input_devices();
    EXPECT_GE(inputFds[3], 0);
    EXPECT_EQ(inputFds[1], -1);

    // The reopened descriptor reads the new device.
    show_probe_page();
    feed3.key(BTN_SOUTH, 1);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(calls_take(), Calls{"probe.key 304 1"});
}

TEST_F(InputTest, WaitWithoutAnyDeviceTimesOut)
{
    // No device exists: the wait ends by its time-out and reports nothing.
    open_input_devices();
    inputReady[2] = 1;
    EXPECT_EQ(wait_input(), -1);
    EXPECT_EQ(inputWaiting, 0);
    EXPECT_EQ(inputReady[2], 1);
    EXPECT_TRUE(calls_take().empty());
}

TEST_F(InputTest, ScanCodeKeyAndSyncTakeThreeSweeps)
{
    EventFeed feed(root, 0);
    open_input_devices();
    show_probe_page();
    feed.send(EV_MSC, MSC_SCAN, 0x90001);
    feed.key(BTN_SOUTH, 1);
    feed.sync();

    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(calls_take(), Calls{"probe.key 4 589825"});
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(calls_take(), Calls{"probe.key 304 1"});
    EXPECT_EQ(sweep(), -1);
    EXPECT_TRUE(calls_take().empty());
}

TEST_F(InputTest, DeviceAfterASyncEventIsServedInTheNextSweep)
{
    EventFeed feed1(root, 1);
    EventFeed feed4(root, 4);
    open_input_devices();
    show_probe_page();
    feed1.sync();
    feed4.key(BTN_EAST, 1);

    ASSERT_EQ(wait_input(), 0);
    EXPECT_EQ(inputReady[1], 1);
    EXPECT_EQ(inputReady[4], 1);
    EXPECT_EQ(dispatch_input(), -1);
    EXPECT_TRUE(calls_take().empty());

    ASSERT_EQ(wait_input(), 0);
    EXPECT_EQ(inputReady[1], 0);
    EXPECT_EQ(inputReady[4], 1);
    EXPECT_EQ(dispatch_input(), 0);
    EXPECT_EQ(calls_take(), Calls{"probe.key 305 1"});
}

// A terminal whose other side has been closed: always readable, and every
// read fails with EIO, as an unplugged device's reads fail.
int gone_terminal()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    int other = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (other < 0)
        return -1;
    close(other);
    return master;
}

TEST_F(InputTest, ADeviceWhoseReadFailsIsLeftOutUntilTheRescanAndTheOthersAreServed)
{
    EventFeed feed0(root, 0), feed1(root, 1), feed2(root, 2), feed4(root, 4);
    open_input_devices();
    inputFds[3] = gone_terminal();
    ASSERT_GE(inputFds[3], 0);
    show_probe_page();
    const char partial[10] = {1, 0, 0, 0};
    feed0.raw(partial, sizeof partial);  // a short record
    feed1.key(BTN_EAST, 1);
    feed2.hang_up();  // the end of the file
    feed4.key(BTN_SOUTH, 1);

    ASSERT_EQ(wait_input(), 0);
    for (int n : {0, 1, 2, 3, 4})
        EXPECT_EQ(inputReady[n], 1) << n;
    dispatch_input();
    EXPECT_EQ(calls_take(), (Calls{"probe.key 305 1", "probe.key 304 1"}));
    for (int n : {0, 2, 3})
        EXPECT_EQ(inputFds[n], -1) << n;

    // The waits leave them out: they no longer wake the thread at once.
    feed4.key(BTN_SOUTH, 0);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(calls_take(), Calls{"probe.key 304 0"});
    for (int n : {0, 2, 3})
        EXPECT_EQ(inputReady[n], 0) << n;

    // The next rescan opens what is there again.
    unlink((root / "/dev/input/event2").c_str());
    reopen_input_devices();
    EXPECT_GE(inputFds[0], 0);
    feed0.key(KEY_UP, 1);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(calls_take(), Calls{"probe.key 103 1"});
}

TEST_F(InputTest, TheIdleTimerStartsAgainWhenAGameStartedByAKeyHasEnded)
{
    EventFeed feed(root, 0);
    open_input_devices();
    install_start_script(root);
    // The game takes ten minutes.
    double_on("fb_release", [] { test_clock_advance_ms(600000); });
    test_clock_set_ms(100000);
    // Select pressed and released: the preview, which the main loop shows;
    // then again: game 0, for ten minutes.
    feed.tap(BTN_TR);
    while (feed.queued() > 0)
        sweep();
    main_loop_pass(100000);
    ASSERT_EQ(previewMode, 1);
    feed.tap(BTN_TR);
    while (feed.queued() > 0 && root.read("/data/args.log").empty())
        sweep();
    double_on("fb_release", nullptr);
    ASSERT_EQ(root.read("/data/args.log"), "1:0\n");
    ASSERT_EQ(previewMode, 0);

    // 200 s without a key after the game ended: still the menu; a moment
    // more: the preview.
    const uint32_t ended = 700000;
    main_loop_pass(ended + 200000);
    EXPECT_EQ(previewMode, 0);
    main_loop_pass(ended + 200001);
    EXPECT_EQ(previewMode, 1);
}

// Where one key press goes, by the state of the card's screens.
TEST_F(InputTest, EventsGoToThePageTheDialogOrTheMenu)
{
    EventFeed feed(root, 0);
    open_input_devices();

    // A page is current: it sees the event; its result 1 brings up "testqa".
    show_probe_page();
    feed.key(BTN_TR, 1);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(calls_take(), (Calls{"probe.key 311 1", "probe.leave", "testqa.enter 0"}));
    EXPECT_EQ(curPage.load(), &testqaPage);
    EXPECT_EQ(pageReady, 1);

    // The dialog is up: it toggles.
    curPage = nullptr;
    cardOverlay = 1;
    feed.key(KEY_RIGHT, 1);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(dialogChoice, 1);
    EXPECT_EQ(calls_take(), (Calls{"sound_load_effect 0", "sound_play"}));

    // The card is noticed but the dialog not yet drawn: dropped.
    cardOverlay = 0;
    dialogChoice = 0;
    feed.key(KEY_RIGHT, 1);
    feed.key(BTN_TR, 1);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(dialogChoice, 0);
    EXPECT_EQ(sdCardExist, 1);
    EXPECT_EQ(idleSince, 0u);
    EXPECT_TRUE(calls_take().empty());

    // No card: the menu moves, and the idle timer restarts.
    sdCardExist = 0;
    feed.key(KEY_RIGHT, 1);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(wantedGame, 1);
    EXPECT_EQ(idleSince, static_cast<uint32_t>(test_clock_now_ms()));
    calls_clear();

    // Any event the menu is handed restarts the idle timer, even one it
    // does nothing with.
    test_clock_advance_ms(1000);
    feed.send(EV_MSC, MSC_SCAN, 7);
    EXPECT_EQ(sweep(), 0);
    EXPECT_EQ(idleSince, static_cast<uint32_t>(test_clock_now_ms()));
    EXPECT_EQ(wantedGame, 1);
    EXPECT_TRUE(calls_take().empty());
}

}  // namespace
