// Journeys around the devices: a pad plugged in later, the display taken by
// another program or failing around a game, the script's own errors and the
// launcher's exit status without a display, a root too long for the paths.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <regex>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"
#include "platform/paths.h"
#include "support/files.h"
#include "support/programs.h"

namespace {

TEST(E2eDevices, APadPluggedInAsEvent3IsRead)
{
    TestRoot root;
    SimRun r = run_sim(root, "settle\npad add 3\nsettle\ntap KEY_RIGHT 3\nsettle\nsnapshot pad.png\n",
                       {"--time-scale", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (r.err.find("running without hot-plug messages") != std::string::npos)
        GTEST_SKIP() << "no private network namespace here: " << r.err;
    Image img;
    ASSERT_TRUE(read_png(root.file("../pad.png"), &img));
    EXPECT_EQ(img.at(kMenuPos[1][0] + 5, kMenuPos[1][1] + 5), game_colour(1));
}

TEST(E2eDevices, StolenPlaneAndFailingSetUpAroundGames)
{
    TestRoot root;
    SimRun r = run_sim(root,
                       "settle\nkms steal\nsettle\nsnapshot stolen.png\n"
                       // A game: afterwards the launcher takes the display back.
                       "tap BTN_TR\ntap BTN_TR\nsettle game\nsnapshot back.png\n"
                       // A game after which the display cannot be set up again...
                       "kms fail-setup on\ntap BTN_TR\ntap BTN_TR\nsettle game\ntap KEY_RIGHT\nsettle\n"
                       // ... and one after which it can.
                       "kms fail-setup off\ntap BTN_TR\ntap BTN_TR\nsettle game\nsnapshot again.png\n",
                       {"--time-scale", "20"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("fb_init failed."), std::string::npos) << r.out;
    EXPECT_EQ(root.calls("data/start.sh.log").size(), 3u);
    Image stolen, back, again;
    ASSERT_TRUE(read_png(root.file("../stolen.png"), &stolen));
    ASSERT_TRUE(read_png(root.file("../back.png"), &back));
    ASSERT_TRUE(read_png(root.file("../again.png"), &again));
    EXPECT_EQ(stolen.at(640, 360), (Rgb{255, 0, 255}));
    EXPECT_EQ(back.at(kMenuPos[0][0] + 5, kMenuPos[0][1] + 5), game_colour(0));
    EXPECT_EQ(again.at(kMenuPos[1][0] + 5, kMenuPos[1][1] + 5), game_colour(1));
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A display that cannot be set up again after a game comes back by itself
// once it can, showing what is due by then; its failure is reported once,
// however often the launcher tries again meanwhile (a second of launcher
// time apart, so a few times here).
TEST(E2eDevices, ADisplayLostAfterAGameComesBackByItself)
{
    const std::string lost = "kms fail-setup on\n";
    const std::string back = "wait 300\nkms fail-setup off\nsettle\nsnapshot back.png\n";
    const struct {
        const char* name;
        std::string script;
        int x, y;  // a pixel of what must be on screen afterwards
        Rgb colour;
    } cases[] = {
        // A built-in game, and a key that moves the highlight while the
        // screen is dark.
        {"menu", "settle\n" + lost + "tap BTN_TR\ntap BTN_TR\nsettle game\ntap KEY_RIGHT\nsettle\n" + back,
         kMenuPos[1][0] + 5, kMenuPos[1][1] + 5, game_colour(1)},
        // A game from the card: the browser's list, its second row selected.
        {"browser",
         "settle\ncard insert\nsettle\ntap KEY_RIGHT\ntap BTN_TR\ntap KEY_DOWN\nsettle\n" + lost +
             "tap BTN_SOUTH\nsettle game\n" + back,
         5, 60 + 30 + 15, kListSel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        SimRun r = run_sim(root, c.script, {"--time-scale", "20"});
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        if (r.err.find("running without hot-plug messages") != std::string::npos && c.name == std::string("browser"))
            GTEST_SKIP() << "no private network namespace here: " << r.err;
        EXPECT_EQ(count(r.out, "fb_init failed."), 1u) << r.out;
        EXPECT_EQ(count(r.err, "drm get resource failed"), 1u) << r.err;
        EXPECT_EQ(r.err.find("settle: the launcher did not come to rest"), std::string::npos) << r.err;
        EXPECT_EQ(root.calls("data/start.sh.log").size() + root.calls("data/start_sdcard.sh.log").size(), 1u);
        Image img;
        ASSERT_TRUE(read_png(root.file("../back.png"), &img));
        EXPECT_EQ(img.at(c.x, c.y), c.colour);
    }
}

// Game scripts start with none of the launcher's descriptors: not its input
// devices, its hot-plug socket, the display, nor a file it happens to read.
// Each script records what a program it starts is handed (ls's own view of
// /proc/self/fd, which shows ls's directory as well).
TEST(E2eDevices, GamesInheritNoDescriptorOfTheLauncher)
{
    TestRoot root;
    for (const char* script : {"data/start.sh", "data/start_sdcard.sh"}) {
        std::ofstream(root.file(script)) << "#!/bin/sh\nls -l /proc/self/fd >> \"$0.fds\"\necho end >> \"$0.fds\"\n";
        chmod(root.file(script).c_str(), 0755);
    }
    SimRun r = run_sim(root,
                       "settle\npad add 3\nsettle\ntap BTN_TR\ntap BTN_TR\nsettle game\n"
                       "card insert\nsettle\ntap KEY_RIGHT\ntap BTN_TR\ntap KEY_DOWN\nsettle\n"
                       "tap BTN_SOUTH\nsettle game\n",
                       {"--time-scale", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (r.err.find("running without hot-plug messages") != std::string::npos)
        GTEST_SKIP() << "no private network namespace here: " << r.err;
    for (const char* script : {"data/start.sh", "data/start_sdcard.sh"}) {
        SCOPED_TRACE(script);
        std::ifstream in(root.file(std::string(script) + ".fds"));
        std::string line, leaked;
        int runs = 0;
        const std::regex entry(".* ([0-9]+) -> (.*)");
        const std::regex own_directory("/proc/[0-9]+/fd");
        for (std::smatch m; std::getline(in, line);) {
            if (line == "end")
                runs++;
            else if (std::regex_match(line, m, entry) && std::stoi(m[1]) > 2 &&
                     !std::regex_match(m[2].str(), own_directory))
                leaked += line + "\n";
        }
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(leaked, "");
    }
}

TEST(E2eDevices, ScriptErrorsEndTheRunWithTheirLineNumber)
{
    TestRoot root;
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"settle\n# fine\n\nkey 106\nquit\n", "script line 4"},
        {"settle\nbogus\n", "script line 2"},
        {"settle\ntap KEY_RIGHT 2\n", "script line 2: event device 2 is not plugged in"},
        {"card remove\n", "script line 1: no card is in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        SimRun r = run_sim(root, c.script, {"--time-scale", "20"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A file that does not parse runs none of its commands.
    SimRun r = run_sim(root, "card insert\nsettle\nwait x\n", {"--time-scale", "20"});
    EXPECT_NE(r.status, 0);
    std::ifstream card(root.file(".card/game/g00.nes"));
    EXPECT_TRUE(card.good()) << "the card was inserted although line 3 does not parse";
}

TEST(E2eDevices, WithoutAConnectedDisplayTheLauncherEndsWithItsOwnStatus)
{
    TestRoot root;
    std::string topo = root.file("../topology.txt");
    std::ofstream(topo) << "crtc 40\nencoder 45 crtc=40 possible=0x1\n"
                           "connector 50 disconnected encoder=45 modes=1280x720\nplane 31 primary possible=0x1\n";
    SimRun r = run_sim(root, "wait 60000\n", {"--topology", topo});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("fb_init failed."), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("main sdCardExist"), std::string::npos);
}

TEST(E2eDevices, ARootTooLongForThePathsIsRefusedAtStart)
{
    TempDir tmp("long-root");
    std::string deep = tmp.path();
    while (deep.size() <= PATH_MAX - PATH_FIXED_BYTES) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
    }
    std::vector<std::string> argv = emulator_prefix();
    for (const std::string& a : {launcher_sim_path(), std::string("--root"), deep, std::string("--headless")})
        argv.push_back(a);
    const std::string out = tmp.path() + "/out.txt";
    pid_t pid = start_program(argv, out, out);
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 2);
    const std::string text = read_file(out);
    EXPECT_NE(text.find("launcher-sim: root " + deep + " is too long: at most 3840 bytes"), std::string::npos) << text;
    // Refused before the launcher began: nothing of it ran.
    EXPECT_EQ(text.find("sdCardExist"), std::string::npos) << text;
}

// SIGTERM and SIGINT end launcher-sim in order (the sanitizer builds' leak
// check runs), with the status of a program that the signal ended; before,
// the signal ended it on the spot, with no check.
TEST(E2eDevices, TermAndIntEndTheSimInOrder)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TestRoot root;
        const std::string parent = root.path().substr(0, root.path().rfind('/'));
        write_file(parent + "/script.txt", "wait 120000\n");
        std::vector<std::string> argv = emulator_prefix();
        argv.push_back(launcher_sim_path());
        for (const std::string& a : {std::string("--root"), root.path(), std::string("--headless"),
                                     std::string("--script"), parent + "/script.txt"})
            argv.push_back(a);
        const std::string outPath = parent + "/stdout.txt", errPath = parent + "/stderr.txt";
        const pid_t pid = start_program(argv, outPath, errPath);
        ASSERT_GT(pid, 0);
        // The main loop runs once the start-up line is out.
        for (int i = 0; i < 600 && read_file(outPath).find("main sdCardExist=0\n") == std::string::npos; i++)
            usleep(100000);
        ASSERT_NE(read_file(outPath).find("main sdCardExist=0\n"), std::string::npos) << read_file(errPath);
        kill(pid, sig);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        EXPECT_EQ(WEXITSTATUS(st), 128 + sig) << read_file(errPath);
    }
}

}  // namespace
