// Journeys on the main menu: start-up, the highlight, the preview and a
// launch, the idle timers, the back key's hold.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

int blend128(int src, int dst)
{
    return (128 * src + 127 * dst) / 255;
}

// Game n highlighted over the background `bg` (a snapshot where it is not).
void expect_game(const Image& shot, const Image& bg, int n)
{
    int x = kMenuPos[n][0], y = kMenuPos[n][1];
    Rgb c = game_colour(n);
    EXPECT_EQ(shot.at(x + 5, y + 5), c) << "opaque half of game " << n;
    EXPECT_EQ(shot.at(x + kGameW - 1, y + kGameH / 2 - 1), c);
    Rgb d = bg.at(x + 7, y + kGameH - 3);
    Rgb want{blend128(c.r, d.r), blend128(c.g, d.g), blend128(c.b, d.b)};
    EXPECT_EQ(shot.at(x + 7, y + kGameH - 3), want) << "blended half of game " << n;
    // Just outside the image: the background.
    EXPECT_EQ(shot.at(x + kGameW, y + 5), bg.at(x + kGameW, y + 5));
}

void expect_near(Rgb a, Rgb b, int tol = 4)
{
    EXPECT_NEAR(a.r, b.r, tol);
    EXPECT_NEAR(a.g, b.g, tol);
    EXPECT_NEAR(a.b, b.b, tol);
}

TEST(E2eMenu, StartUpThenTheHighlightMovesOverTheTable)
{
    TestRoot root;
    // Real time: the legal picture stays 3 s, so a snapshot a second in is on it.
    SimRun r = run_sim(root,
                       "wait 1000\nsnapshot legal.png\nsettle\nsnapshot m0.png\n"
                       "tap KEY_RIGHT\nsettle\nsnapshot m1.png\n"
                       "tap KEY_RIGHT\nsettle\nsnapshot m2.png\n"
                       "tap KEY_RIGHT\nsettle\nsnapshot m0b.png\n"
                       "tap KEY_DOWN\nsettle\nsnapshot m3.png\n"
                       "tap KEY_LEFT\nsettle\nsnapshot m5.png\n"
                       "key KEY_LEFT 1\nkey KEY_LEFT 2\nkey KEY_LEFT 0\nsettle\nsnapshot m4.png\n"
                       "tap KEY_UP\nsettle\nsnapshot m1b.png\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("----logo.mp4 file don't exists----\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("main sdCardExist=0\n"), std::string::npos) << r.out;

    Image legal, first;
    ASSERT_TRUE(read_png(root.file("../legal.png"), &legal));
    EXPECT_EQ(legal.w, 1280u);
    EXPECT_EQ(legal.h, 720u);
    expect_near(legal.at(640, 360), kLegal);

    ASSERT_TRUE(read_png(root.file("../m0.png"), &first));
    expect_near(first.at(1200, 700), kBackground);
    Image second;
    ASSERT_TRUE(read_png(root.file("../m1.png"), &second));
    expect_game(first, second, 0);

    const struct {
        const char* shot;
        int game;
    } steps[] = {{"m1", 1}, {"m2", 2}, {"m0b", 0}, {"m3", 3}, {"m5", 5}, {"m4", 4}, {"m1b", 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.shot);
        Image shot;
        ASSERT_TRUE(read_png(root.file(std::string("../") + s.shot + ".png"), &shot));
        const Image& bg = s.game == 0 ? second : first;
        expect_game(shot, bg, s.game);
        // Only the highlighted game's image is drawn.
        for (int other = 0; other < 6; other++) {
            if (other == s.game)
                continue;
            const Image& plain = other == 0 ? second : first;
            int x = kMenuPos[other][0] + 5, y = kMenuPos[other][1] + 5;
            EXPECT_EQ(shot.at(x, y), plain.at(x, y)) << "game " << other;
        }
    }
}

TEST(E2eMenu, PreviewLaunchWithTheGameNumberAndBackHold)
{
    TestRoot root;
    SimRun r = run_sim(root,
                       "settle\ntap KEY_RIGHT\ntap KEY_DOWN\nsettle\n"
                       "tap BTN_TR\nsettle\nsnapshot preview.png\n"
                       // In the preview arrows do nothing; the second select starts game 4.
                       "tap KEY_RIGHT\ntap BTN_TR\nsettle game\nsnapshot after.png\n"
                       // Preview again, then the back key held past 5 s of launcher time.
                       "tap BTN_TR\nsettle\nkey BTN_TL 1\nwait 600\nkey BTN_TL 2\nsettle\nkey BTN_TL 0\n"
                       "settle\nsnapshot back.png\n",
                       {"--time-scale", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = root.calls("data/start.sh.log");
    ASSERT_EQ(calls.size(), 1u) << r.out;
    EXPECT_EQ(calls[0], std::vector<std::string>{"4"});

    Image preview, after, back;
    ASSERT_TRUE(read_png(root.file("../preview.png"), &preview));
    ASSERT_TRUE(read_png(root.file("../after.png"), &after));
    ASSERT_TRUE(read_png(root.file("../back.png"), &back));
    expect_near(preview.at(640, 360), kPreview);
    expect_near(preview.at(kMenuPos[4][0] + 5, kMenuPos[4][1] + 5), kPreview);
    // Back from the game: the menu with the started game highlighted.
    EXPECT_EQ(after.at(kMenuPos[4][0] + 5, kMenuPos[4][1] + 5), game_colour(4));
    EXPECT_EQ(back.at(kMenuPos[4][0] + 5, kMenuPos[4][1] + 5), game_colour(4));
    expect_near(back.at(1200, 700), kBackground);
}

TEST(E2eMenu, IdleTimersShowThePreviewThenStartTheGame)
{
    TestRoot root;
    // At 50 times the speed the preview comes after 4 s and the game after
    // 8 s of real time.
    SimRun r = run_sim(root,
                       "settle\ntap KEY_RIGHT\ntap KEY_RIGHT\nsettle\nwait 6000\nsnapshot idle.png\n"
                       "wait 6000\nsettle\nsnapshot end.png\n",
                       {"--time-scale", "50"});
    ASSERT_EQ(r.status, 0) << r.err;
    Image idle, end;
    ASSERT_TRUE(read_png(root.file("../idle.png"), &idle));
    ASSERT_TRUE(read_png(root.file("../end.png"), &end));
    expect_near(idle.at(640, 360), kPreview);
    auto calls = root.calls("data/start.sh.log");
    ASSERT_EQ(calls.size(), 1u) << "the idle launch happens once";
    EXPECT_EQ(calls[0], std::vector<std::string>{"2"});
    EXPECT_EQ(end.at(kMenuPos[2][0] + 5, kMenuPos[2][1] + 5), game_colour(2));
}

TEST(E2eMenu, KeysPressedDuringAGameDoNotActAfterIt)
{
    TestRoot root;
    // The game lasts long enough for the keys below to reach the launcher
    // while it runs, also on a loaded machine under the user-mode emulator.
    root.games_last("4");
    // Game 0 is started by a key; while its script runs the player goes on
    // pressing (the keys that would show the preview, move and start another
    // game) and still holds the select key when the game ends. At 100 times
    // the speed the preview comes 2 s of real time after the game.
    SimRun r = run_sim(root,
                       "settle\nsnapshot before.png\ntap BTN_TR\nsettle\ntap BTN_TR\nsettle\n"
                       "tap BTN_TR\ntap KEY_RIGHT\ntap KEY_RIGHT\ntap BTN_TR\ntap KEY_DOWN\nkey BTN_TR 1\n"
                       "settle game\nsnapshot after.png\n"
                       // The held key's release in the preview starts nothing.
                       "wait 2500\nsettle\nsnapshot idle.png\nkey BTN_TR 0\nsettle game\nsnapshot released.png\n"
                       // A key pressed after the game acts as ever.
                       "tap BTN_TR\nsettle game\nsnapshot again.png\n",
                       {"--time-scale", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = root.calls("data/start.sh.log");
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"0"}, {"0"}})) << r.out;

    Image before, after, idle, released, again;
    ASSERT_TRUE(read_png(root.file("../before.png"), &before));
    ASSERT_TRUE(read_png(root.file("../after.png"), &after));
    ASSERT_TRUE(read_png(root.file("../idle.png"), &idle));
    ASSERT_TRUE(read_png(root.file("../released.png"), &released));
    ASSERT_TRUE(read_png(root.file("../again.png"), &again));
    EXPECT_TRUE(after.rgb == before.rgb) << "the menu after the game differs from the one before it";
    expect_near(idle.at(640, 360), kPreview);
    EXPECT_TRUE(released.rgb == idle.rgb) << "the held key's release acted on the preview";
    EXPECT_TRUE(again.rgb == before.rgb);
}

}  // namespace
