#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/input-event-codes.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pages/browser.h"
#include "pages/game_tree.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "support/command_on_path.h"
#include "launcher/main.h"
#include "launcher/state.h"
#include "support/doubles.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// Under the card's game directory.
std::string game(const std::string& rel = "")
{
    return rooted(PATH_SDCARD_GAME_DIR) + (rel.empty() ? "" : "/" + rel);
}

// Sends value 1, a press. Releases (0) and auto-repeats (2) have to go to handle_key directly.
int press(int code)
{
    return browserPage.handle_key(code, 1);
}

// Runs one tick and says whether it redrew the list, whole or the rows that
// changed (each redraw sets the colour first).
bool tick_redraws()
{
    size_t before = calls_matching("set_colour").size();
    browserPage.tick();
    return calls_matching("set_colour").size() > before;
}

// What the last redraw put on screen: the names drawn and the bar's y.
struct Drawn {
    // Each string holds the logged arguments, not the bare name: the first row of a page reads "50
    // 60 0 " followed by the entry's name.
    std::vector<std::string> texts;
    // Also whole arguments, such as "list_sel.png 0 180", where the last number is the y. More
    // than one string would mean that the bar was drawn twice.
    std::vector<std::string> bars;
};

Drawn last_redraw()
{
    Drawn d;
    // Peeking leaves the log in place, so a test can still search it for the order of calls
    // afterwards.
    const Calls log = calls_peek();
    size_t start = 0;
    // A redraw begins with the full-screen background, so the last such call marks where the
    // newest picture starts. Names from older redraws are thereby left out.
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].rfind("blit_fullscreen ", 0) == 0)
            start = i;
    for (size_t i = start; i < log.size(); i++) {
        // 10 and 14 are the lengths of the two prefixes with their trailing space, so only the
        // arguments are kept.
        if (log[i].rfind("draw_text ", 0) == 0)
            d.texts.push_back(log[i].substr(10));
        else if (log[i].rfind("blit_image_at ", 0) == 0)
            d.bars.push_back(log[i].substr(14));
    }
    return d;
}

// Reads in binary, so zero bytes and newlines survive. A file that does not exist gives an empty
// string, which script_calls() turns into "no calls yet".
std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temp root is a member, so it exists before SetUp and outlives the leave() in TearDown.
class Browser : public testing::Test {
protected:
    void SetUp() override
    {
        // Made even for tests that add no game, so that enter() finds an empty level rather than a
        // missing directory.
        fs::create_directories(game());
        calls_clear();
    }
    void TearDown() override
    {
        // Runs after each test, including those that never entered the page, so leave() must cope
        // with having nothing to free. A surface still alive after it is a leak.
        browserPage.leave();
        EXPECT_EQ(double_live_surfaces(), 0);
    }
    void add_game(const std::string& rel) { root.write(PATH_SDCARD_GAME_DIR "/" + rel, "rom"); }
    // A failed ASSERT here ends only this helper; the calling test carries on after it.
    void enter()
    {
        browserPage.enter(0);
        ASSERT_NE(browserCur, nullptr);
    }
    // Selects the entry called `name` on the level on screen.
    void select(const std::string& name)
    {
        // The index advances together with the list pointer, so it is the entry's position when
        // the name matches. Setting sel directly avoids depending on the sort order and asks for
        // no redraw.
        int i = 0;
        for (DirEntry* e = browserCur->entries; e; e = e->next, i++)
            if (e->name == name) {
                browserCur->sel = i;
                return;
            }
        FAIL() << name << " is not listed";
    }
    TempRoot root;
};

// The start script of the card, recording each call's arguments
// NUL-separated, preceded by their number.
class Launch : public Browser {
protected:
    void SetUp() override
    {
        Browser::SetUp();
        calls = root / "calls";
        root.write(PATH_START_SDCARD_SH, "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> " + shell_quote(calls) + "\n");
        fs::permissions(root / PATH_START_SDCARD_SH, fs::perms::owner_all);
        for (const char* cfg : {"nes.cfg", "sfc.cfg", "gba.cfg", "a2600.cfg", "a7800.cfg", "retroarch.cfg"})
            root.write(std::string(PATH_RETROARCH_DIR "/") + cfg, "");
        root.mkdir("/proc/sys/vm");
    }
    // Every call's arguments so far.
    std::vector<std::vector<std::string>> script_calls()
    {
        std::string all = file_text(calls);
        std::vector<std::string> words;
        for (size_t pos = 0; pos < all.size();) {
            size_t end = all.find('\0', pos);
            words.push_back(all.substr(pos, end - pos));
            pos = end + 1;
        }
        std::vector<std::vector<std::string>> out;
        for (size_t i = 0; i < words.size();) {
            size_t n = std::stoul(words[i]);
            out.emplace_back(words.begin() + i + 1, words.begin() + i + 1 + n);
            i += 1 + n;
        }
        return out;
    }
    std::string cfg(const char* name) { return rooted(PATH_RETROARCH_DIR) + "/" + name; }
    std::string calls;
};

}  // namespace

// A page has 20 rows, so 45 entries fill 0-19, 20-39 and 40-44. Right from 24 goes to 44; from 30
// it would be 50, past the end, so it stops at the last page's first entry, 40; from 42 it wraps
// to the same row of the first page, 2. Left from 3 wraps to 43, and from 7, where 47 does not
// exist, to the last entry, 44. With a single page, left and right do not move.
TEST(BrowserPaging, EveryMoveOfFortyFiveAndFifteenEntries)
{
    struct Case {
        int count, code, sel, want;
    } cases[] = {
        {45, KEY_DOWN, 44, 0},  {45, KEY_DOWN, 0, 1},    {45, KEY_DOWN, 19, 20},  {45, KEY_UP, 0, 44},
        {45, KEY_UP, 20, 19},   {45, KEY_RIGHT, 24, 44}, {45, KEY_RIGHT, 30, 40}, {45, KEY_RIGHT, 42, 2},
        {45, KEY_RIGHT, 44, 4}, {45, KEY_RIGHT, 0, 20},  {45, KEY_RIGHT, 19, 39}, {45, KEY_LEFT, 25, 5},
        {45, KEY_LEFT, 3, 43},  {45, KEY_LEFT, 7, 44},   {45, KEY_LEFT, 0, 40},   {45, KEY_LEFT, 44, 24},
        {15, KEY_RIGHT, 3, 3},  {15, KEY_LEFT, 3, 3},    {15, KEY_DOWN, 14, 0},   {15, KEY_UP, 0, 14},
        {20, KEY_RIGHT, 5, 5},  {20, KEY_LEFT, 19, 19},  {21, KEY_RIGHT, 5, 20},  {21, KEY_LEFT, 5, 20},
        {40, KEY_RIGHT, 25, 5}, {40, KEY_LEFT, 5, 25},   {1, KEY_UP, 0, 0},       {1, KEY_RIGHT, 0, 0},
        {45, BTN_SOUTH, 7, 7},  {45, 999, 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser_next_sel(c.code, c.sel, c.count), c.want)
            << "N=" << c.count << " code=" << c.code << " S=" << c.sel;

    // Whatever the level's size, a move never leaves the list.
    for (int n = 1; n <= 85; n++)
        for (int s = 0; s < n; s++)
            for (int code : {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}) {
                int got = browser_next_sel(code, s, n);
                ASSERT_TRUE(got >= 0 && got < n) << "N=" << n << " S=" << s << " code=" << code;
            }
    // An empty level has no valid index, so the bounds check above cannot cover it; the selection
    // must stay 0.
    for (int code : {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT})
        EXPECT_EQ(browser_next_sel(code, 0, 0), 0) << code;
}

// The last extension decides, in either case: "a.nes.gb" is a gb game. A name without a match gets
// index 0 and an empty cfg, not a null one, as EXPECT_STREQ tells the two apart.
TEST(RomSystem, EveryExtensionFindsItsRow)
{
    struct Case {
        const char* name;
        int index;
        const char* cfg;
    } cases[] = {
        {"Game.NES", 1, "nes.cfg"}, {"x.fds", 1, "nes.cfg"},   {"x.bin", 2, "md.cfg"},     {"x.smd", 2, "md.cfg"},
        {"x.gg", 2, "md.cfg"},      {"x.gen", 2, "md.cfg"},    {"x.sfc", 3, "sfc.cfg"},    {"x.SMC", 3, "sfc.cfg"},
        {"x.gba", 4, "gba.cfg"},    {"x.gbc", 4, "gba.cfg"},   {"x.gb", 4, "gba.cfg"},     {"b.gbx", 4, "gba.cfg"},
        {"x.a26", 5, "a2600.cfg"},  {"x.a78", 6, "a7800.cfg"}, {"a.nes.gb", 4, "gba.cfg"}, {"x.zip", 0, ""},
        {"nodot", 0, ""},
    };
    for (const Case& c : cases) {
        RomSystem s = rom_system(c.name);
        EXPECT_EQ(s.index, c.index) << c.name;
        EXPECT_STREQ(s.cfg, c.cfg) << c.name;
    }
}

TEST_F(Browser, EachHandledKeyRedrawsOnceAndNothingElseDoes)
{
    for (int i = 0; i < 45; i++)
        add_game("g" + std::to_string(i) + ".nes");
    fs::create_directory(game("sub"));
    add_game("sub/in.gb");
    enter();
    EXPECT_EQ(calls_matching("load_image"), (Calls{"load_image " + rooted_image("browser_bg.jpg") + " 0 0 1",
                                                   "load_image " + rooted_image("list_sel.png") + " 0 60 0"}));
    EXPECT_TRUE(tick_redraws());
    EXPECT_FALSE(tick_redraws());

    for (int code : {KEY_DOWN, KEY_UP, KEY_LEFT, KEY_RIGHT}) {
        EXPECT_EQ(press(code), 0);
        EXPECT_TRUE(tick_redraws()) << code;
        EXPECT_FALSE(tick_redraws()) << code;
    }
    // Releases, auto-repeat, other keys, and BTN_EAST at the root change nothing.
    int sel = browserCur->sel;
    for (auto [code, value] : std::vector<std::pair<int, int>>{
             {KEY_DOWN, 0}, {KEY_DOWN, 2}, {BTN_SOUTH, 2}, {BTN_EAST, 0}, {BTN_EAST, 1}, {BTN_TL, 1}, {1, 1}}) {
        EXPECT_EQ(browserPage.handle_key(code, value), 0);
        EXPECT_FALSE(tick_redraws()) << code << "/" << value;
    }
    EXPECT_EQ(browserCur, browserRoot);
    EXPECT_EQ(browserCur->sel, sel);

    select("sub");
    press(BTN_SOUTH);
    EXPECT_TRUE(tick_redraws());
    press(BTN_EAST);
    EXPECT_TRUE(tick_redraws());
    EXPECT_FALSE(tick_redraws());
}

TEST_F(Browser, BackKnowsTheRootWhateverTheCaseOfItsName)
{
    add_game("a.nes");
    enter();
    // The card's file system ignores case: the root may come back spelt
    // otherwise, and B must still stop there.
    std::string path = browserCur->path;
    // The lambda takes an unsigned char because toupper is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::toupper(c); });
    ASSERT_NE(path, browserCur->path);
    browserCur->path = path;
    // Uses up the redraw that entering asked for; otherwise the last check would see that one
    // instead of the key's effect.
    browserPage.tick();
    press(BTN_EAST);
    EXPECT_EQ(browserCur, browserRoot);
    EXPECT_FALSE(tick_redraws());
}

TEST_F(Browser, DrawsTheSelectionsPageWithTheBarUnderItsRow)
{
    for (int i = 0; i < 45; i++)
        add_game("g" + std::to_string(i) + ".nes");
    enter();
    // 24 is row 4 of the page that starts at 20, so the bar belongs at y = 60 + 4 * 30 = 180.
    browserCur->sel = 24;
    browserPage.tick();
    Drawn d = last_redraw();
    ASSERT_EQ(d.texts.size(), 20u);
    EXPECT_EQ(d.bars, std::vector<std::string>{"list_sel.png 0 180"});
    // Rows follow the list from entry 20; the bar comes right before row 4's name.
    DirEntry* e = browserCur->entries;
    for (int i = 0; i < 20; i++)
        e = e->next;
    for (int i = 0; i < 20; i++, e = e->next)
        EXPECT_EQ(d.texts[i], "50 " + std::to_string(60 + 30 * i) + " 0 " + e->name);
    const Calls log = calls_peek();
    auto bar = std::find(log.begin(), log.end(), "blit_image_at list_sel.png 0 180");
    ASSERT_NE(bar, log.end());
    // The entry right after the bar must be the name at the same y: the bar is drawn first so that
    // it lies under the text. 17 is the length of the expected prefix.
    EXPECT_EQ(bar[1].substr(0, 17), "draw_text 50 180 ");

    press(KEY_DOWN);   // to 25
    press(KEY_RIGHT);  // 45 > 44 and 25 < 40: the last page's first entry
    EXPECT_EQ(browserCur->sel, 40);
    browserPage.tick();
    d = last_redraw();
    EXPECT_EQ(d.texts.size(), 5u);
    EXPECT_EQ(d.bars, std::vector<std::string>{"list_sel.png 0 60"});
    EXPECT_EQ(calls_matching("set_colour").back(), "set_colour 255 255 255 255");
}

TEST_F(Browser, EmptyLevelShowsOnlyTheBackground)
{
    enter();
    EXPECT_EQ(browserCur->count, 0);
    // A handled key asks for a redraw even when there is nothing to move to, and BTN_SOUTH must
    // cope with having no entry to open.
    for (int code : {KEY_DOWN, KEY_UP, KEY_LEFT, KEY_RIGHT, BTN_SOUTH}) {
        press(code);
        EXPECT_TRUE(tick_redraws()) << code;
        EXPECT_EQ(browserCur->sel, 0) << code;
        Drawn d = last_redraw();
        EXPECT_TRUE(d.texts.empty() && d.bars.empty()) << code;
    }
}

TEST_F(Browser, SubdirectoryOpensFreshAndTheParentKeepsItsSelection)
{
    for (const char* d : {"a", "b", "c"})
        fs::create_directory(game(d));
    for (const char* g : {"b/x.nes", "b/y.nes", "b/z.nes", "top.gba"})
        add_game(g);
    enter();
    select("b");
    int parent_sel = browserCur->sel;
    // The parent node stays allocated while its child is open, so this pointer can be compared
    // after coming back.
    DirNode* parent = browserCur;
    press(BTN_SOUTH);
    ASSERT_NE(browserCur, parent);
    EXPECT_EQ(browserCur->path, game("b"));
    EXPECT_EQ(browserCur->parent, parent);
    EXPECT_EQ(parent->child, browserCur);
    EXPECT_EQ(browserCur->sel, 0);
    EXPECT_EQ(browserCur->count, 3);
    browserPage.tick();
    EXPECT_EQ(last_redraw().bars, std::vector<std::string>{"list_sel.png 0 60"});

    press(KEY_DOWN);
    press(KEY_DOWN);
    press(BTN_EAST);
    EXPECT_EQ(browserCur, parent);
    // Going back discards the child node. Opening "b" again therefore builds a new one, whose
    // selection is 0 although the old one stood at 2.
    EXPECT_EQ(parent->child, nullptr);
    EXPECT_EQ(browserCur->sel, parent_sel);
    press(BTN_SOUTH);
    EXPECT_EQ(browserCur->sel, 0);
    EXPECT_EQ(browserCur->path, game("b"));
}

TEST_F(Browser, LeaveFreesEverythingAndEnterStartsAfresh)
{
    fs::create_directory(game("d"));
    add_game("a.nes");
    enter();
    select("d");
    // Leaving from inside a subdirectory makes leave() free a chain of levels, not just the root.
    press(BTN_SOUTH);
    browserPage.leave();
    EXPECT_EQ(browserRoot, nullptr);
    EXPECT_EQ(browserCur, nullptr);
    EXPECT_EQ(double_live_surfaces(), 0);
    EXPECT_EQ(fs::current_path(), fs::path("/"));
    // A key after leave finds no level and does nothing.
    EXPECT_EQ(press(KEY_DOWN), 0);

    calls_clear();
    enter();
    EXPECT_EQ(browserCur, browserRoot);
    EXPECT_EQ(browserCur->sel, 0);
    EXPECT_EQ(calls_matching("load_image").size(), 2u);
}

TEST_F(Browser, HundredThousandEntries)
{
    std::string g = game();
    for (int i = 0; i < 100000; i++) {
        FILE* f = std::fopen((g + "/rom" + std::to_string(i) + ".nes").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Closed at once, as 100000 open files would exceed the usual descriptor limit.
        std::fclose(f);
    }
    fs::create_directory(g + "/zdir");

    auto start = std::chrono::steady_clock::now();
    enter();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The time is recorded and printed but not checked, so a slow machine does not fail the test.
    RecordProperty("enter_scan_100001_ms", std::to_string(ms));
    std::printf("browser enter over 100001 entries: %.1f ms\n", ms);

    ASSERT_EQ(browserCur->count, 100001);
    // "zdir" would sort after the "rom" names, so its first place shows that directories are
    // listed before games.
    EXPECT_STREQ(browserCur->entries->name, "zdir");
    // Up from 0 wraps to the last entry, 100000, which is alone on its page.
    press(KEY_UP);
    EXPECT_EQ(browserCur->sel, 100000);
    browserPage.tick();
    EXPECT_EQ(last_redraw().texts.size(), 1u);
    press(KEY_UP);
    browserPage.tick();
    Drawn d = last_redraw();
    EXPECT_EQ(d.texts.size(), 20u);
    // The selection is now 99999, row 19 of a full page: 60 + 19 * 30 = 630.
    EXPECT_EQ(d.bars, std::vector<std::string>{"list_sel.png 0 630"});
    press(KEY_LEFT);
    EXPECT_EQ(browserCur->sel, 99979);
    press(KEY_RIGHT);
    EXPECT_EQ(browserCur->sel, 99999);
    press(KEY_RIGHT);  // the last page's only entry
    EXPECT_EQ(browserCur->sel, 100000);
    press(KEY_RIGHT);  // from the last page to the same row of the first
    EXPECT_EQ(browserCur->sel, 0);
}

TEST_F(Launch, HostileNamesReachTheScriptUnchanged)
{
    // Each name would be altered by some form of careless quoting: split at spaces, expanded as a
    // variable or pattern, run as a command, or cut at a newline. One also holds bytes that are
    // not valid UTF-8.
    const std::vector<std::string> hostile = {
        "two  spaces.nes",
        "it's.nes",
        "\"dq\".nes",
        "$(touch pwned).nes",
        "`touch pwned`.nes",
        "$HOME.nes",
        "back\\slash.nes",
        "new\nline.nes",
        "-dash.nes",
        "semi;touch pwned.nes",
        "\xc3\xa9t\xe9\xff.nes",
        "*.nes",
        "'; touch pwned; '.nes",
    };
    for (const auto& n : hostile)
        add_game(n);
    const std::string dir = "dir 'x' $(touch pwned) `y`\n\\";
    fs::create_directory(game(dir));
    add_game(dir + "/in it.gba");
    enter();

    std::vector<std::vector<std::string>> want;
    for (const auto& n : hostile) {
        select(n);
        press(BTN_SOUTH);
        want.push_back({"1", cfg("nes.cfg"), game(n)});
    }
    select(dir);
    press(BTN_SOUTH);
    select("in it.gba");
    press(BTN_SOUTH);
    want.push_back({"4", cfg("gba.cfg"), game(dir) + "/in it.gba"});

    // Comparing the whole list also proves that each press ran the script exactly once, in order.
    EXPECT_EQ(script_calls(), want);
    // A "touch pwned" that did run would leave its file in the working directory, so the likely
    // ones are searched.
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_FALSE(fs::exists(game("pwned")));
    EXPECT_FALSE(fs::exists("/pwned"));
}

TEST_F(Launch, GameRunsWithTheDisplayHandedOverAndTheListComesBack)
{
    for (int i = 0; i < 30; i++)
        add_game("g" + std::to_string(i) + ".gen");
    enter();
    browserCur->sel = 23;
    browserPage.tick();
    Drawn before = last_redraw();
    DirNode* level = browserCur;

    // gameRunning as each of the calls that hand the devices over sees it.
    std::vector<int> running;
    for (const char* call : {"game_begins", "sound_stop", "fb_release"})
        double_on(call, [&running] { running.push_back(gameRunning); });
    // The script runs with the display released, before it is set up again.
    size_t runsAtRelease = 99, runsAtInit = 99;
    double_on("fb_release", [&running, &runsAtRelease, this] {
        running.push_back(gameRunning);
        runsAtRelease = script_calls().size();
    });
    double_on("fb_init", [&runsAtInit, this] { runsAtInit = script_calls().size(); });
    testing::internal::CaptureStdout();
    calls_clear();
    CommandOnPath sync("sync", root / "sync.log");
    press(BTN_SOUTH);
    for (const char* call : {"game_begins", "sound_stop", "fb_release", "fb_init"})
        double_on(call, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(runsAtRelease, 0u);
    EXPECT_EQ(runsAtInit, 1u);
    // "sync &" flushes the card's file system in the background.
    EXPECT_EQ(wait_for_file_text(root / "sync.log", "sync\n"), "sync\n");

    // No md.cfg: the fall-back configuration file.
    auto calls = script_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], "2");
    EXPECT_EQ(calls[0][1], rooted(PATH_RETROARCH_CFG));
    // Nothing drawn before the game; the display is taken back after it.
    EXPECT_EQ(calls_take(), (Calls{"game_begins", "sound_stop", "fb_release", "fb_init", "graphics_retarget live"}));
    EXPECT_EQ(running, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(gameRunning.load(), 0);
    EXPECT_EQ(file_text(rooted(PATH_DROP_CACHES)), "3\n");

    EXPECT_EQ(browserCur, level);
    EXPECT_EQ(browserCur->sel, 23);
    EXPECT_TRUE(tick_redraws());
    EXPECT_FALSE(tick_redraws());
    Drawn after = last_redraw();
    EXPECT_EQ(after.texts, before.texts);
    EXPECT_EQ(after.bars, before.bars);
}

TEST_F(Launch, GameFiftyLevelsDownGetsItsFullPath)
{
    std::string rel;
    for (int i = 0; i < 50; i++)
        rel += (i ? "/" : "") + std::string("level ") + std::to_string(i);
    fs::create_directories(game(rel));
    add_game(rel + "/deep.a78");
    enter();
    // Each level holds one entry, already selected, so 50 presses descend to the innermost
    // directory and the next one starts the game.
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(browserCur->count, 1);
        press(BTN_SOUTH);
    }
    press(BTN_SOUTH);
    auto calls = script_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"6", cfg("a7800.cfg"), game(rel) + "/deep.a78"}));
    for (int i = 0; i < 50; i++)
        press(BTN_EAST);
    EXPECT_EQ(browserCur, browserRoot);
    EXPECT_EQ(browserRoot->child, nullptr);
}

TEST_F(Launch, UnknownSystemStillRunsWithIndexZero)
{
    // Only a name that did not come from a scan can miss the table.
    DirEntry entry{nullptr, nullptr, "odd.zip", ENTRY_GAME};
    // A one-entry level on the stack. browser_activate works on the level it is given, so the page
    // need not be entered and nothing here has to be freed.
    DirNode level{nullptr, nullptr, &entry, game(), 1, 0, {}, {}};
    testing::internal::CaptureStdout();
    browser_activate(&level);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " unknow game file!\n");
    auto calls = script_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"0", cfg(""), game() + "/odd.zip"}));
}

TEST_F(Launch, CommandLineBeyondTheSystemLimitIsRefusedWhole)
{
    DirEntry entry{nullptr, nullptr, "x.nes", ENTRY_GAME};
    DirNode level{nullptr, nullptr, &entry, "", 1, 0, {}, {}};
    auto path_for = [&](size_t command_size) {
        std::string base = game() + "/";
        // Measures the command with no padding. An 'a' needs no quoting and adds exactly one byte,
        // so a target of 1000 with a fixed part of 100 takes 900 of them.
        size_t fixed = rom_command(1, cfg("nes.cfg"), base + "/x.nes").size();
        return base + std::string(command_size - fixed, 'a');
    };

    // The longest command that fits is run whole...
    level.path = path_for(rom_command_limit());
    // Confirms the padding arithmetic first; otherwise the run below might not be testing the
    // exact limit.
    ASSERT_EQ(rom_command(1, cfg("nes.cfg"), level.path + "/x.nes").size(), rom_command_limit());
    browser_activate(&level);
    auto calls = script_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][2], level.path + "/x.nes");

    // ...one byte more is refused before anything happens.
    level.path = path_for(rom_command_limit() + 1);
    calls_clear();
    testing::internal::CaptureStdout();
    browser_activate(&level);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("not started"), std::string::npos) << out;
    // Still the one call from the accepted command above. The empty call log then shows that the
    // display was never handed over.
    EXPECT_EQ(script_calls().size(), 1u);
    EXPECT_TRUE(calls_take().empty());
    EXPECT_EQ(gameRunning.load(), 0);
}
