// Journeys with the card: the storage dialog, the browser with its pages and
// a subdirectory, a ROM with a hostile name, the factory pages, and the card
// pulled from every screen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

const std::vector<std::string> kFast = {"--time-scale", "20"};

Image shot(const TestRoot& root, const std::string& name)
{
    Image img;
    EXPECT_TRUE(read_png(root.file("../" + name + ".png"), &img)) << name;
    return img;
}

// The highlight bar's row on the browser, or -1.
int highlighted_row(const Image& img)
{
    int found = -1;
    for (int i = 0; i < 20; i++)
        if (img.at(5, 60 + 30 * i + 15) == kListSel) {
            if (found >= 0)
                return -2;
            found = i;
        }
    return found;
}

// Whether row i of the list carries text (anything but the background or the bar).
bool row_has_text(const Image& img, int i)
{
    for (int y = 60 + 30 * i; y < 90 + 30 * i; y++)
        for (int x = 50; x < 400; x++) {
            Rgb p = img.at(x, y);
            if (!(p == kListSel) && (std::abs(p.r - kBrowserBg.r) > 8 || std::abs(p.g - kBrowserBg.g) > 8 ||
                                     std::abs(p.b - kBrowserBg.b) > 8))
                return true;
        }
    return false;
}

bool has_colour(const Image& img, Rgb c)
{
    for (uint32_t y = 0; y < img.h; y++)
        for (uint32_t x = 0; x < img.w; x++)
            if (img.at(static_cast<int>(x), static_cast<int>(y)) == c)
                return true;
    return false;
}

TEST(E2eCard, DialogBrowserPagesSubdirectoryAndAHostileRom)
{
    TestRoot root;
    root.games_last("1.5");
    SimRun r = run_sim(root,
                       "settle\ncard insert\nsettle\nsnapshot dialog0.png\n"
                       "tap KEY_RIGHT\nsettle\nsnapshot dialog1.png\n"
                       "tap BTN_TR\nsettle\nsnapshot b0.png\n"
                       "tap KEY_UP\nsettle\nsnapshot b44.png\n"
                       "tap KEY_RIGHT\nsettle\nsnapshot b4.png\n"
                       "tap KEY_LEFT\nsettle\nsnapshot b44again.png\n"
                       "tap KEY_DOWN\nsettle\nsnapshot b0again.png\n"
                       "tap BTN_SOUTH\nsettle\nsnapshot sub.png\n"
                       // Keys pressed while the ROM runs (down, start it again,
                       // back up) belong to the game.
                       "tap BTN_SOUTH\nsettle\ntap KEY_DOWN\ntap BTN_SOUTH\ntap BTN_EAST\n"
                       "settle game\nsnapshot afterrom.png\n"
                       "tap BTN_EAST\nsettle\nsnapshot back.png\n"
                       "tap BTN_EAST\nsettle\nsnapshot stillroot.png\n",
                       kFast);
    ASSERT_EQ(r.status, 0) << r.err;

    Image d0 = shot(root, "dialog0"), d1 = shot(root, "dialog1");
    EXPECT_EQ(d0.at(20, 20), (Rgb{0, 0, 0}));
    EXPECT_EQ(d0.at(271, 301), kSelectBox);
    EXPECT_FALSE(d0.at(561, 301) == kSelectBox);
    EXPECT_EQ(d1.at(561, 301), kSelectBox);
    EXPECT_FALSE(d1.at(271, 301) == kSelectBox);

    // 45 entries ("Sub" first, then 44 games): pages of 20, 20 and 5.
    Image b0 = shot(root, "b0"), b44 = shot(root, "b44"), b4 = shot(root, "b4");
    EXPECT_EQ(highlighted_row(b0), 0);
    EXPECT_TRUE(row_has_text(b0, 19));
    EXPECT_EQ(highlighted_row(b44), 4);  // up from the first entry: the last, on page 3
    EXPECT_TRUE(row_has_text(b44, 4));
    EXPECT_FALSE(row_has_text(b44, 5));
    EXPECT_EQ(highlighted_row(b4), 4);  // forward from the last page: the same row on page 1
    EXPECT_TRUE(row_has_text(b4, 19));
    Image b44again = shot(root, "b44again"), b0again = shot(root, "b0again");
    EXPECT_EQ(highlighted_row(b44again), 4);  // back from page 1: L + S = 44
    EXPECT_FALSE(row_has_text(b44again, 5));
    EXPECT_EQ(highlighted_row(b0again), 0);  // down from the last entry: the first
    EXPECT_TRUE(row_has_text(b0again, 19));

    Image sub = shot(root, "sub");
    EXPECT_EQ(highlighted_row(sub), 0);
    EXPECT_TRUE(row_has_text(sub, 0));
    EXPECT_FALSE(row_has_text(sub, 1));

    auto calls = root.calls("data/start_sdcard.sh.log");
    ASSERT_EQ(calls.size(), 1u) << r.out;
    std::vector<std::string> want = {"1", root.path() + "/usr/lib/libretro/retroarch/nes.cfg",
                                     root.path() + "/sdcard/game/Sub/" + TestRoot::hostileName()};
    EXPECT_EQ(calls[0], want);
    struct stat st;
    EXPECT_NE(stat(root.file("PWNED").c_str(), &st), 0);
    EXPECT_NE(stat(root.file("../PWNED").c_str(), &st), 0);
    EXPECT_NE(stat("PWNED", &st), 0);

    // The list is drawn again after the game; B goes back to the root with
    // its selection, and at the root B does nothing.
    Image afterrom = shot(root, "afterrom"), back = shot(root, "back"), still = shot(root, "stillroot");
    EXPECT_TRUE(afterrom.rgb == sub.rgb) << "the list after the game differs from the one before it";
    EXPECT_EQ(highlighted_row(back), 0);
    EXPECT_TRUE(row_has_text(back, 19));
    EXPECT_EQ(back.rgb, still.rgb);
}

TEST(E2eCard, FactoryCardTestModeThenKeyTestSuccessAndFailure)
{
    TestRoot root;
    SimRun r = run_sim(root,
                       "settle\ncard insert .card-factory\nsettle\nsnapshot testmode.png\n"
                       "tap KEY_UP\nsettle\nsnapshot stilltestmode.png\n"
                       "tap BTN_TR\nsettle\nsnapshot qa0.png\n"
                       "tap KEY_UP\nsettle\nsnapshot qa1.png\n"
                       "tap KEY_DOWN\ntap KEY_LEFT\ntap KEY_RIGHT\ntap BTN_TL\ntap BTN_TR\ntap BTN_SOUTH\n"
                       "tap BTN_EAST\ntap BTN_START\ntap BTN_NORTH\ntap BTN_WEST\ntap BTN_SELECT\n"
                       "tap BTN_TL2\ntap BTN_TR2\nsettle\nsnapshot success.png\n"
                       "card remove\nsettle\ncard insert .card-factory\nsettle\n"
                       "tap BTN_TR\nsettle\ntap KEY_DOWN\nsettle\nsnapshot fail.png\n",
                       kFast);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("=====init testmode======\n"), std::string::npos);
    EXPECT_NE(r.out.find("=====init qa test======\n"), std::string::npos);

    Image tm = shot(root, "testmode");
    EXPECT_EQ(tm.at(10, 10), (Rgb{0, 0, 0}));
    bool white = false;
    for (int y = 270; y < 300 && !white; y++)
        for (int x = 0; x < 1280 && !white; x++)
            white = tm.at(x, y) == Rgb{255, 255, 255};
    EXPECT_TRUE(white) << "the first line of the version file";
    EXPECT_EQ(tm.rgb, shot(root, "stilltestmode").rgb);

    // The key expected next is drawn with its second picture.
    Image qa0 = shot(root, "qa0"), qa1 = shot(root, "qa1");
    EXPECT_EQ(qa0.at(150 + 5, 218 + 5), kQaNext);  // KEY_UP
    EXPECT_EQ(qa0.at(150 + 5, 408 + 5), kQaIdle);  // KEY_DOWN
    EXPECT_EQ(qa1.at(150 + 5, 218 + 5), kQaIdle);
    EXPECT_EQ(qa1.at(150 + 5, 408 + 5), kQaNext);

    Image ok = shot(root, "success"), fail = shot(root, "fail");
    EXPECT_TRUE(has_colour(ok, Rgb{0, 255, 0}));
    EXPECT_FALSE(has_colour(ok, kQaIdle));
    EXPECT_TRUE(has_colour(fail, Rgb{255, 0, 0}));
    EXPECT_FALSE(has_colour(fail, Rgb{0, 255, 0}));
}

// A move on the menu just before the card goes in changes the highlight that
// the menu, hidden by the dialog, never draws: a settle still comes.
TEST(E2eCard, SettleComesWhenTheHighlightMovedJustBeforeTheCard)
{
    TestRoot root;
    std::string script = "settle\n";
    for (int i = 0; i < 10; i++)
        script += "tap KEY_RIGHT\ncard insert\nsettle\ncard remove\nsettle\n";
    // Start-up (the legal picture's 3 s) fits in the time-out; a settle that
    // never comes runs it out.
    SimRun r = run_sim(root, script, {"--settle-timeout", "8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("did not come to rest"), std::string::npos) << r.err;
}

// The browser's scans change the launcher's working directory; a relative
// --snapshot-dir still means the folder it named at start-up.
TEST(E2eCard, ARelativeSnapshotDirOutlastsTheBrowsersScans)
{
    TestRoot root;
    std::string parent = root.path().substr(0, root.path().rfind('/'));
    ASSERT_EQ(mkdir((parent + "/shots").c_str(), 0755), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(parent.c_str()), 0);
    SimRun r = run_sim(root,
                       "settle\ncard insert\nsettle\ntap KEY_RIGHT\ntap BTN_TR\nsettle\nsnapshot browser.png\n"
                       "tap KEY_DOWN\nsettle\nsnapshot again.png\n",
                       {"--time-scale", "20", "--snapshot-dir", "shots"});
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"browser", "again"}) {
        Image img;
        ASSERT_TRUE(read_png(parent + "/shots/" + name + ".png", &img)) << name;
        EXPECT_EQ(highlighted_row(img), std::string(name) == "browser" ? 0 : 1) << name;
    }
}

TEST(E2eCard, PullingTheCardFromEveryScreenReturnsToTheMenuAsItWas)
{
    TestRoot root;
    SimRun r = run_sim(root,
                       // From the preview: back to the preview.
                       "settle\ntap KEY_RIGHT\ntap BTN_TR\nsettle\ncard insert\nsettle\nsnapshot dlg.png\n"
                       "card remove\nsettle\nsnapshot p1.png\n"
                       "key BTN_TL 1\nwait 600\nkey BTN_TL 2\nkey BTN_TL 0\nsettle\n"
                       // From the dialog (with the other choice highlighted), the
                       // browser, test mode and the key test: back to the menu.
                       "card insert\nsettle\ntap KEY_RIGHT\nsettle\ncard remove\nsettle\nsnapshot m1.png\n"
                       "card insert\nsettle\nsnapshot dlgagain.png\n"
                       "tap KEY_RIGHT\ntap BTN_TR\nsettle\ncard remove\nsettle\nsnapshot m2.png\n"
                       "card insert .card-factory\nsettle\ncard remove\nsettle\nsnapshot m3.png\n"
                       "card insert .card-factory\nsettle\ntap BTN_TR\nsettle\ncard remove\nsettle\nsnapshot m4.png\n"
                       // "Local Storage": the menu while the card stays in.
                       "card insert\nsettle\ntap BTN_TR\nsettle\nsnapshot local.png\n",
                       kFast);
    ASSERT_EQ(r.status, 0) << r.err;
    Image dlg = shot(root, "dlg"), p1 = shot(root, "p1");
    EXPECT_EQ(dlg.at(271, 301), kSelectBox);
    EXPECT_NEAR(p1.at(640, 360).r, kPreview.r, 4);
    EXPECT_NEAR(p1.at(640, 360).g, kPreview.g, 4);
    for (const char* name : {"m1", "m2", "m3", "m4", "local"}) {
        SCOPED_TRACE(name);
        Image m = shot(root, name);
        EXPECT_EQ(m.at(kMenuPos[1][0] + 5, kMenuPos[1][1] + 5), game_colour(1));
    }
    // Reinserted, the dialog opens on "Local Storage".
    Image again = shot(root, "dlgagain");
    EXPECT_EQ(again.at(271, 301), kSelectBox);
}

}  // namespace
