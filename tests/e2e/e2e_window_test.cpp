// The window: under Xvfb, keys sent with xdotool reach the launcher, and a
// screenshot of the window shows what the display's snapshot shows.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

bool have(const char* tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string run_output(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Polls for a complete PNG; the deadline only keeps a broken run from hanging.
bool wait_png(const std::string& path, Image* img)
{
    for (int i = 0; i < 600; i++) {
        if (read_png(path, img))
            return true;
        usleep(50000);
    }
    return false;
}

TEST(E2eWindow, KeysFromTheKeyboardAndTheWindowShowsTheDisplay)
{
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!have(tool))
            GTEST_SKIP() << tool << " is not installed (Debian: xvfb, xdotool, imagemagick)";
    if (!emulator_prefix().empty())
        GTEST_SKIP() << "the window is not built for emulated runs";

    TestRoot root;
    std::string dir = root.file("..");

    // Xvfb picks a free display and tells its number through a pipe.
    int dfd[2];
    ASSERT_EQ(pipe2(dfd, O_CLOEXEC), 0);
    pid_t x = fork();
    if (x == 0) {
        int keep = dup(dfd[1]);  // without close-on-exec
        std::string fd = std::to_string(keep);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(dfd[1]);
    // Xvfb writes the number and its line break in two writes and ends itself
    // when the second one finds the pipe closed, so read up to the line break.
    std::string number;
    char c = 0;
    while (number.size() < 16) {
        ssize_t n = read(dfd[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(dfd[0]);
    if (c != '\n' || number.empty()) {
        kill(x, SIGKILL);
        waitpid(x, nullptr, 0);
        GTEST_SKIP() << "Xvfb did not start";
    }
    std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);

    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);  // the sim must not hold its own stdin open
    // No --snapshot-dir: the script names its snapshots in full, and F12's
    // go to the user's cache directory.
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    pid_t sim = start_program({launcher_sim_path(), "--root", root.path(), "--script", "-", "--time-scale", "20"},
                              dir + "/sim.log", dir + "/sim.log", in[0]);
    close(in[0]);
    auto send = [&](const std::string& s) {
        ASSERT_EQ(write(in[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    };

    send("settle\nsnapshot " + dir + "/ready.png\n");
    Image ready;
    bool started = wait_png(dir + "/ready.png", &ready);
    std::string win = run_output("xdotool search --sync --name '^launcher-sim ' 2>/dev/null | head -1");
    if (!started || win.empty()) {
        close(in[1]);
        kill(sim, SIGKILL);
        waitpid(sim, nullptr, 0);
        kill(x, SIGTERM);
        waitpid(x, nullptr, 0);
        FAIL() << "no window came up; log: " << run_output("cat " + dir + "/sim.log");
    }
    EXPECT_EQ(std::system(("xdotool windowfocus --sync " + win + " key Right").c_str()), 0);
    // xdotool returns once X has the key; the window thread hands it to the
    // launcher a little later, so look again until the move shows (bounded).
    Image moved;
    for (int attempt = 0; attempt < 40; attempt++) {
        std::string name = "moved" + std::to_string(attempt) + ".png";
        send("settle\nsnapshot " + dir + "/" + name + "\n");
        ASSERT_TRUE(wait_png(dir + "/" + name, &moved));
        if (moved.at(kMenuPos[1][0] + 5, kMenuPos[1][1] + 5) == game_colour(1))
            break;
        usleep(100000);
    }
    // The window draws the picture again once it sees the pixels change,
    // within a few of its looks.
    usleep(500000);
    EXPECT_EQ(std::system(("import -window " + win + " -depth 8 -type TrueColor PNG24:" + dir + "/window.png").c_str()),
              0);
    // F12: a snapshot into the snapshot folder of the cache directory.
    EXPECT_EQ(std::system(("xdotool windowfocus --sync " + win + " key F12").c_str()), 0);
    std::string f12, shots = dir + "/cache/launcher-sim/snapshots";
    for (int attempt = 0; attempt < 100 && f12.empty(); attempt++) {
        usleep(50000);
        f12 = run_output("ls " + shots + " 2>/dev/null | grep '^launcher-sim-.*\\.png$' | head -1");
    }
    EXPECT_FALSE(f12.empty()) << "no F12 snapshot in " << shots;
    close(in[1]);
    int st = 0;
    waitpid(sim, &st, 0);
    kill(x, SIGTERM);
    waitpid(x, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << run_output("cat " + dir + "/sim.log");

    EXPECT_EQ(moved.at(kMenuPos[1][0] + 5, kMenuPos[1][1] + 5), game_colour(1)) << "the key reached the launcher";
    Image shotImg;
    ASSERT_TRUE(read_png(dir + "/window.png", &shotImg));
    ASSERT_EQ(shotImg.w, moved.w);
    ASSERT_EQ(shotImg.h, moved.h);
    size_t off = 0;
    for (size_t i = 0; i < moved.rgb.size(); i++)
        if (std::abs(int(moved.rgb[i]) - int(shotImg.rgb[i])) > 2)
            off++;
    EXPECT_LT(off, moved.rgb.size() / 1000) << "bytes that differ between the window and the snapshot";
}

}  // namespace
