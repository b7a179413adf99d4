/*
 * Checks the key test page at two levels. The first tests feed events straight into qa_key_step
 * and compare the state after each one. The KeyTest ones drive testqaPage through enter,
 * handle_key, tick and leave, and compare the drawing calls recorded by the test doubles. A key
 * event draws nothing by itself here: its effect is read from what the next tick draws, so the
 * order of keys and ticks matters.
 */
#include <linux/input-event-codes.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pages/testqa.h"
#include "platform/paths.h"
#include "support/doubles.h"
#include "support/files.h"

namespace {

// The order in which the page expects the keys. A key's index is also its bit in QaState::held, so
// KEY_UP is 0x0001, KEY_DOWN 0x0002 and BTN_TR2, at index 13, 0x2000.
const int order[14] = {KEY_UP,   KEY_DOWN,  KEY_LEFT,  KEY_RIGHT, BTN_TL,     BTN_TR,  BTN_SOUTH,
                       BTN_EAST, BTN_START, BTN_NORTH, BTN_WEST,  BTN_SELECT, BTN_TL2, BTN_TR2};

class KeyTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Emptied before enter, so that a test body finds the calls of enter itself in the log.
        calls_clear();
        testing::internal::CaptureStdout();
        testqaPage.enter(0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "=====init qa test======\n");
    }
    void TearDown() override
    {
        testqaPage.leave();
        // leave must have freed every picture that enter loaded.
        EXPECT_EQ(double_live_surfaces(), 0);
    }
    // The result is 0 even for a key that fails the test; the verdict shows in the next tick.
    void key(int code, int value) { EXPECT_EQ(testqaPage.handle_key(code, value), 0); }
    void tap(int code)
    {
        key(code, 1);
        key(code, 0);
    }
    // Runs a tick; returns what it drew.
    std::vector<std::string> tick()
    {
        // Drops whatever was logged since the last tick, so the result holds this tick's calls
        // alone.
        calls_clear();
        testqaPage.tick();
        return calls_take();
    }
    std::vector<std::string> verdict(const char* colour, const char* text)
    {
        return {"fill_screen ff000000", colour, std::string("draw_text -1 -1 1 ") + text};
    }
    const std::vector<std::string> fail = verdict("set_colour 255 0 0 255", "Key fail");
    const std::vector<std::string> success = verdict("set_colour 0 255 0 255", "Key Test Success");
    // As a member it exists before SetUp and outlives TearDown, so enter and leave both run under
    // the temporary root.
    TempRoot root;
};

}  // namespace

TEST(QaKeyStep, HeldKeysBlockThePassUntilReleased)
{
    // One event, then the state expected after it; counts is the expected return value.
    struct Step {
        int code, value;
        uint16_t held;
        int step;
        int ok;
        bool counts;
    } steps[] = {
        {KEY_UP, 1, 0x0001, 1, 1, true},     // KEY_UP passes step 0
        {KEY_DOWN, 1, 0x0003, 1, 1, true},   // KEY_DOWN with KEY_UP still held: neither
        {KEY_UP, 0, 0x0002, 1, 1, true},     // releasing KEY_UP does not re-test
        {KEY_DOWN, 2, 0x0002, 1, 1, false},  // auto-repeat never counts
        {KEY_DOWN, 0, 0x0000, 1, 1, true},   // KEY_DOWN's release clears both bits
        {KEY_DOWN, 1, 0x0002, 2, 1, true},   // and a new press passes step 1
        {BTN_MODE, 0, 0x0002, 2, 1, true},   // a release outside the table clears nothing
        {KEY_LEFT, 2, 0x0002, 2, 1, false},
        {BTN_MODE, 1, 0x0002, 2, 0, true},  // a key outside the table fails the test
    };
    // One state runs through all the rows, so each row starts from what the rows before it left.
    QaState st{0, 0, 1};
    int n = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(qa_key_step(&st, s.code, s.value), s.counts) << "event " << n;
        EXPECT_EQ(st.held, s.held) << "event " << n;
        EXPECT_EQ(st.step, s.step) << "event " << n;
        EXPECT_EQ(st.ok, s.ok) << "event " << n;
        n++;
    }
}

// Once the 14 keys have passed, the test still takes keys (their held bits
// change) but neither the step nor the verdict moves: no key, in the table
// or outside it, pressed alone or with others held, turns the pass into a
// failure.
TEST(QaKeyStep, APassStaysAPass)
{
    QaState st{0, 0, 1};
    for (int code : order) {
        // Each press needs its release before the next one: a press while another key is held does
        // not pass a step.
        ASSERT_TRUE(qa_key_step(&st, code, 1));
        ASSERT_TRUE(qa_key_step(&st, code, 0));
    }
    ASSERT_EQ(st.step, 14);
    // These keys are not released, so every press after the first comes with KEY_UP still held.
    for (int code : {KEY_UP, BTN_TR2, BTN_MODE, KEY_ENTER}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(qa_key_step(&st, code, 1));
        EXPECT_EQ(st.step, 14);
        EXPECT_EQ(st.ok, 1);
    }
    // Bits 0 and 13; BTN_MODE and KEY_ENTER are outside the table and set none.
    EXPECT_EQ(st.held, 0x2001) << "KEY_UP and BTN_TR2 held";
}

TEST_F(KeyTest, LoadsAllPicturesAndClearsTheScreen)
{
    std::vector<std::string> loads = calls_matching("load_image");
    const std::string dir = rooted(PATH_IMAGES_DIR);
    // Two variants of 14 pictures: the _0 set fills entries 0 to 13 and the _1 set 14 to 27, so
    // entry 17 is key 3, right.
    ASSERT_EQ(loads.size(), 28u);
    EXPECT_EQ(loads[0], "load_image " + dir + "up_0.png 150 218 0");
    EXPECT_EQ(loads[5], "load_image " + dir + "button_0.png 591 311 0");
    EXPECT_EQ(loads[13], "load_image " + dir + "button_0.png 922 100 0");
    EXPECT_EQ(loads[14], "load_image " + dir + "up_1.png 150 218 0");
    EXPECT_EQ(loads[17], "load_image " + dir + "right_1.png 247 311 0");
    EXPECT_EQ(calls_peek().back(), "fill_screen ff000000");
}

TEST_F(KeyTest, FullOrderPassesWithTheExpectedKeyHighlighted)
{
    const char* pos[14] = {"150 218", "150 408",  "57 311",  "247 311", "454 311",  "591 311", "785 408",
                           "922 408", "1059 408", "785 218", "922 218", "1059 218", "150 100", "922 100"};
    const char* pic[14] = {"up",     "down",   "left",   "right",  "button", "button", "button",
                           "button", "button", "button", "button", "button", "button", "button"};
    // The tick comes before the tap, so it shows the key still awaited: at step 2 only left is
    // drawn as _1.
    for (int step = 0; step < 14; step++) {
        std::vector<std::string> want = {"set_colour 255 255 255 255", "draw_text -1 600 1 QA/QC mode"};
        for (int k = 0; k < 14; k++)
            want.push_back(std::string("blit_image ") + pic[k] + (k == step ? "_1.png " : "_0.png ") + pos[k]);
        EXPECT_EQ(tick(), want) << "step " << step;
        tap(order[step]);
    }
    EXPECT_EQ(tick(), success);
    // Nothing is drawn after the verdict, whatever follows.
    tap(KEY_DOWN);
    tap(BTN_MODE);
    EXPECT_TRUE(tick().empty());
}

TEST_F(KeyTest, SequencesThatFail)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> events;
    } cases[] = {
        {"KEY_DOWN first", {{KEY_DOWN, 1}}},
        {"BTN_MODE, outside the table", {{BTN_MODE, 1}}},
        {"an earlier key again", {{KEY_UP, 1}, {KEY_UP, 0}, {KEY_DOWN, 1}, {KEY_DOWN, 0}, {KEY_UP, 1}}},
        {"a later key", {{KEY_UP, 1}, {KEY_UP, 0}, {BTN_TR2, 1}}},
    };
    for (const Case& c : cases) {
        // SetUp has already entered the page, so each case leaves first; the last enter is matched
        // by TearDown.
        testqaPage.leave();
        testqaPage.enter(0);
        for (auto [code, value] : c.events)
            key(code, value);
        EXPECT_EQ(tick(), fail) << c.what;
        // The right first key after a failure neither revives the test nor causes a redraw.
        key(KEY_UP, 1);
        EXPECT_TRUE(tick().empty()) << c.what;
    }
}

TEST_F(KeyTest, AutoRepeatNeverCountsOrRedraws)
{
    // Uses up the first drawing, so that an empty tick below means the repeats asked for none.
    tick();
    for (int code : {KEY_DOWN, BTN_MODE, KEY_UP})
        key(code, 2);
    EXPECT_TRUE(tick().empty());
    key(KEY_UP, 1);
    key(KEY_UP, 2);
    key(KEY_DOWN, 2);
    std::vector<std::string> drawn = tick();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[1], "draw_text -1 600 1 QA/QC mode");
    // Entries 0 and 1 are the colour and title and 2 is up, so 3 is down: highlighted, it shows
    // that the step is exactly 1 and the KEY_DOWN repeat did not pass it.
    EXPECT_EQ(drawn[3], "blit_image down_1.png 150 408");
}
