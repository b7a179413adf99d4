/*
 * Checks a page that reads a version file when entered, draws its lines on the next tick, and
 * answers key events with a number. Each file-reading test builds a temporary root, enters the
 * page, and compares the drawing calls recorded by the test doubles with the expected rows. The
 * shared helper leaves the page entered, so its callers can tick again and must call leave
 * themselves.
 */
#include <cstdio>
#include <linux/input-event-codes.h>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pages/testmode.h"
#include "platform/paths.h"
#include "support/doubles.h"
#include "support/files.h"

namespace {

// Enters the page, runs one tick and returns the rows drawn as "y text".
std::vector<std::string> shown_rows()
{
    testing::internal::CaptureStdout();
    testmodePage.enter(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 24), "=====init testmode======");
    // Drops whatever enter recorded, so the rows below come from the tick alone.
    calls_clear();
    testmodePage.tick();
    std::vector<std::string> rows;
    for (const auto& line : calls_matching("draw_text")) {
        // "draw_text -1 <y> 1 <text>"
        EXPECT_EQ(line.substr(0, 13), "draw_text -1 ") << line;
        // The checked prefix is 13 characters, so the search starts at y. In "draw_text -1 270 1
        // one" it stops at 16, and the text starts at 19, giving "270 one".
        size_t y_end = line.find(' ', 13);
        EXPECT_EQ(line.substr(y_end, 3), " 1 ") << line;
        rows.push_back(line.substr(13, y_end - 13) + " " + line.substr(y_end + 3));
    }
    return rows;
}

}  // namespace

// Line i, counted from 0, belongs at y 270 + 30 * i, and an empty line draws nothing but keeps its
// place: "A", "", "C" gives rows at 270 and 330. The sixth line is reduced to its first word,
// split at spaces but not at tabs.
TEST(TestMode, ShowsTheVersionFilesFirstSixLines)
{
    const std::string hundred(100, 'v');
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> rows;
    } cases[] = {
        {"six lines", "A\nB\nC\nD\nE\nF G H\n", {"270 A", "300 B", "330 C", "360 D", "390 E", "420 F"}},
        {"three lines", "one\ntwo\nthree\n", {"270 one", "300 two", "330 three"}},
        {"empty second line", "A\n\nC\nD\nE\nF\n", {"270 A", "330 C", "360 D", "390 E", "420 F"}},
        {"a 100-character line", hundred + "\nB", {"270 " + hundred, "300 B"}},
        // Cut where no screen shows more; the rest of the line is dropped.
        {"a 300-character line", std::string(256, 'w') + std::string(44, 'x') + "\nB",
         {"270 " + std::string(256, 'w'), "300 B"}},
        {"sixth line with leading spaces",
         "1\n2\n3\n4\n5\n   first second\n",
         {"270 1", "300 2", "330 3", "360 4", "390 5", "420 first"}},
        {"only spaces separate words",
         "1\n2\n3\n4\n5\n\tx\ty z\n",
         {"270 1", "300 2", "330 3", "360 4", "390 5", "420 \tx\ty"}},
        {"a blank sixth line", "1\n2\n3\n4\n5\n    \n7\n", {"270 1", "300 2", "330 3", "360 4", "390 5"}},
        {"carriage return kept, seventh line unread",
         "A\r\nB\nC\nD\nE\nF\nG\n",
         {"270 A\r", "300 B", "330 C", "360 D", "390 E", "420 F"}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(PATH_VERSION_FILE, c.file);
        EXPECT_EQ(shown_rows(), c.rows) << c.what;
        // Comparing with a one-element list also proves that the call was made exactly once.
        EXPECT_EQ(calls_matching("fill_screen"), Calls{"fill_screen ff000000"}) << c.what;
        EXPECT_EQ(calls_matching("set_colour"), Calls{"set_colour 255 255 255 255"}) << c.what;
        // Drawn once per enter.
        calls_clear();
        testmodePage.tick();
        EXPECT_TRUE(calls_take().empty()) << c.what;
        testmodePage.leave();
    }
}

TEST(TestMode, MissingVersionFileGivesABlackPage)
{
    TempRoot root;
    testing::internal::CaptureStdout();
    testmodePage.enter(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "=====init testmode======\nopen file " + rooted(PATH_VERSION_FILE) +
                       " failed: No such file or directory\n");
    calls_clear();
    testmodePage.tick();
    // The whole record is compared, so this checks the order of the two calls and that no text was
    // drawn.
    EXPECT_EQ(calls_take(), (Calls{"fill_screen ff000000", "set_colour 255 255 255 255"}));
    EXPECT_EQ(testmodePage.handle_key(BTN_TR, 1), 1);
    testmodePage.leave();
}

// A file that never ends, without a line feed: the page reads its head only
// (before, it read until memory ran out).
TEST(TestMode, AVersionFileWithoutAnEndCostsOnlyItsHead)
{
    TempRoot root;
    // The link is made directly with symlink, which does not create the directory it goes into.
    root.mkdir("/etc");
    ASSERT_EQ(symlink("/dev/zero", sys_path(PATH_VERSION_FILE).c_str()), 0);
    // One row of NUL characters, which draws as the empty text.
    EXPECT_EQ(shown_rows(), std::vector<std::string>{"270 "});
    testmodePage.leave();
}

TEST(TestMode, EveryEnterReadsTheFileAgain)
{
    TempRoot root;
    root.write(PATH_VERSION_FILE, "first\n");
    EXPECT_EQ(shown_rows(), std::vector<std::string>{"270 first"});
    testmodePage.leave();
    // Rewritten between leave and enter: a page that kept its earlier lines would show "first"
    // again.
    root.write(PATH_VERSION_FILE, "second\nmore\n");
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"270 second", "300 more"}));
    testmodePage.leave();
}

// Linux key events carry 1 for a press, 0 for a release and 2 for autorepeat, so holding the
// button does not lead on again.
TEST(TestMode, OnlyABtnTrPressLeadsOn)
{
    struct Case {
        int code, value, result;
    } cases[] = {{BTN_TR, 1, 1}, {BTN_TR, 0, 0}, {BTN_TR, 2, 0}, {BTN_TL, 1, 0}, {BTN_SOUTH, 1, 0}, {KEY_UP, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(testmodePage.handle_key(c.code, c.value), c.result) << c.code << "/" << c.value;
}
