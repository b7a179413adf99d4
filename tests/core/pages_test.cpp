// The page mechanism: the order of a switch and of a take-down. That the two
// threads' page operations are kept apart is shown with the real input
// thread (tests/launcher/threads_test.cpp).
#include <gtest/gtest.h>

#include "support/doubles.h"
#include "launcher/main.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "support/platform_test.h"

namespace {

// Two pages that record what they see of the mechanism's state.
std::string state(const char* op, const char* page)
{
    return std::string(page) + "." + op + " ready=" + std::to_string(pageReady.load()) +
           " cur=" + (curPage.load() ? curPage.load()->name : "none");
}

int a_enter(int arg)
{
    record_call(state("enter", "a") + " arg=" + std::to_string(arg));
    return 7;
}
int a_leave()
{
    record_call(state("leave", "a"));
    return 0;
}
int a_key(int, int)
{
    return 0;
}
int a_tick()
{
    return 0;
}
int b_enter(int)
{
    record_call(state("enter", "b"));
    return 0;
}
int b_leave()
{
    record_call(state("leave", "b"));
    return 0;
}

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
    EXPECT_EQ(calls_take(), (Calls{
                                "menu_screen_lost",
                                "a.enter ready=0 cur=a arg=0",
                                "a.leave ready=0 cur=a",
                                "menu_screen_lost",
                                "b.enter ready=0 cur=b",
                                "b.leave ready=0 cur=b",
                                "menu_screen_lost",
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
        EXPECT_EQ(calls_take(), (Calls{"a.leave ready=1 cur=a", preview ? "show_preview" : "draw_menu 1"}));
        EXPECT_EQ(curPage.load(), nullptr);
        EXPECT_EQ(idleSince, 123456u);
        // pageReady is the main loop's to clear after the take-down.
        EXPECT_EQ(pageReady, 1);
    }
}

TEST_F(Pages, CloseWithoutPageOnlyRedraws)
{
    close_page();
    EXPECT_EQ(calls_take(), Calls{"draw_menu 1"});
}

}  // namespace
