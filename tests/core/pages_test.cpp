// The page mechanism: the order of a switch and of a take-down, and the guard
// that keeps two threads' page operations and drawing apart.
#include <gtest/gtest.h>

#include <atomic>
#include <linux/input-event-codes.h>
#include <thread>

#include "core/doubles.h"
#include "launcher/main.h"
#include "launcher/pages.h"
#include "support/platform_test.h"

namespace {

using Calls = std::vector<std::string>;

// Two pages that record what they see of the mechanism's state.
std::string state(const char* op, const char* page)
{
    return std::string(page) + "." + op + " ready=" + std::to_string(pageReady.load()) + " cur=" +
           (curPage.load() ? curPage.load()->name : "none");
}

int a_enter(int arg)
{
    calls.push_back(state("enter", "a") + " arg=" + std::to_string(arg));
    return 7;
}
int a_leave() { calls.push_back(state("leave", "a")); return 0; }
int a_key(int, int) { return 0; }
int a_tick() { return 0; }
int b_enter(int) { calls.push_back(state("enter", "b")); return 0; }
int b_leave() { calls.push_back(state("leave", "b")); return 0; }

const Page pageA = {"a", a_enter, a_leave, a_key, a_tick};
const Page pageB = {"b", b_enter, b_leave, a_key, a_tick};

class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_clock_use_fake(40000);
        curPage = nullptr;
        pageReady = 0;
        previewMode = 0;
        shownGame = 1;
        idleSince = 0;
        calls_clear();
    }
    void TearDown() override { test_clock_use_real(); }
};

TEST_F(Pages, SwitchLeavesThenEntersWithReadyClearedMeanwhile)
{
    switch_page(&pageA);
    switch_page(&pageB);
    switch_page(&pageB);  // the current page is left and entered again
    EXPECT_EQ(calls, (Calls{
                         "a.enter ready=0 cur=a arg=0",
                         "a.leave ready=0 cur=a",
                         "b.enter ready=0 cur=b",
                         "b.leave ready=0 cur=b",
                         "b.enter ready=0 cur=b",
                     }));
    EXPECT_EQ(pageReady, 1);
    EXPECT_EQ(curPage.load(), &pageB);
}

TEST_F(Pages, CloseLeavesRedrawsAndRestartsIdleTimer)
{
    for (int preview = 0; preview <= 1; preview++) {
        SetUp();
        previewMode = preview;
        switch_page(&pageA);
        calls_clear();
        test_clock_set_ms(123456);
        close_page();
        EXPECT_EQ(calls, (Calls{"a.leave ready=1 cur=a", preview ? "show_preview" : "draw_menu 1"}));
        EXPECT_EQ(curPage.load(), nullptr);
        EXPECT_EQ(idleSince, 123456u);
        // pageReady is the main loop's to clear after the take-down.
        EXPECT_EQ(pageReady, 1);
    }
}

TEST_F(Pages, CloseWithoutPageOnlyRedraws)
{
    close_page();
    EXPECT_EQ(calls, Calls{"draw_menu 1"});
}

// A page whose operations notice when two of them run at once. The plain
// counter is what ThreadSanitizer watches; the atomic one catches overlaps in
// the other builds.
std::atomic<int> inside{0};
std::atomic<int> overlaps{0};
long plainWork = 0;
std::atomic<int> ticks{0};

void guarded_op()
{
    if (inside.fetch_add(1) != 0)
        overlaps++;
    plainWork++;
    inside.fetch_sub(1);
}
int s_enter(int) { guarded_op(); return 0; }
int s_leave() { guarded_op(); return 0; }
int s_key(int, int) { guarded_op(); return 0; }
int s_tick() { guarded_op(); ticks++; return 0; }
const Page stressA = {"sa", s_enter, s_leave, s_key, s_tick};
const Page stressB = {"sb", s_enter, s_leave, s_key, s_tick};

TEST(PagesGuard, SwitchesKeysTicksAndTakeDownsFromTwoThreadsNeverOverlap)
{
    test_clock_use_real();
    curPage = nullptr;
    pageReady = 0;
    cardOverlay = 0;
    gameRunning = 0;
    sdCardExist = 1;
    fake_marker_present = false;
    dialogDrawn = 1;
    std::atomic<bool> stop{false};

    // The main thread's share: passes of the main loop under the lock, as
    // launcher_main runs them, with the card coming and going.
    std::thread mainThread([&] {
        for (int i = 0; i < 20000 && !stop; i++) {
            std::lock_guard<std::mutex> lock(uiLock);
            if (i % 500 == 499)
                sdCardExist = 0;  // card removed: the pass takes the page down
            main_loop_pass(get_time_ms());
            sdCardExist = 1;
        }
    });
    // The input thread's share: key events and page switches under the lock.
    for (int i = 0; i < 20000; i++) {
        std::lock_guard<std::mutex> lock(uiLock);
        if (const Page* p = curPage)
            p->handle_key(KEY_UP, 1);
        if (i % 7 == 0) {
            switch_page(i % 14 == 0 ? &stressA : &stressB);
            cardOverlay = 1;
        }
    }
    stop = true;
    mainThread.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(plainWork, 0);
    sdCardExist = 0;
    curPage = nullptr;
    pageReady = 0;
    cardOverlay = 0;
}

} // namespace
