// Start-up as a whole: the order of its steps, the logo player's command
// line, and the end of the program when there is no display.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <poll.h>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/doubles.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/state.h"
#include "platform/paths.h"
#include "support/command_on_path.h"
#include "support/files.h"
#include "support/platform_test.h"

namespace {

// The directories start-up writes to or runs from, and a player stand-in that
// writes its arguments one a line.
void make_root(const std::string& root)
{
    for (const char* d : {PATH_IMAGES_DIR, "/proc/sys/vm"})
        std::filesystem::create_directories(root + d);
    write_file(root + "/usr/bin/ffplay",
               "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/ffplay.args\"\n", 0755);
}

class Startup : public ::testing::Test {
protected:
    TempRoot tmp{"launcher-startup"};
    std::string root = tmp.path();

    void SetUp() override
    {
        make_root(root);
        test_clock_use_fake(10000);
        calls_with_time(true);
        calls_clear();
        dialogDrawn = 1;
        shownGame = 3;
    }
    void TearDown() override
    {
        calls_with_time(false);
        test_clock_use_real();
    }
    std::string image(const char* name) { return root + PATH_IMAGES_DIR + name; }
};

TEST_F(Startup, StepsInOrderWithLogoVideo)
{
    write_file(root + PATH_LOGO_VIDEO, "not really a video");
    CommandOnPath sync("sync", root + "/sync.log");
    launcher_startup();

    // The table itself is the menu's (checked with the menu); here it stands
    // in as the core's stand-in defines it.
    Calls expected = {
        "10000 load_image " + image("messagebox_sel.png") + " 0 0 0",
        "10000 load_image " + image("background.jpg") + " 0 0 1",
    };
    for (int n = 0; n < 6; n++)
        expected.push_back("10000 load_image " + image(("game_" + std::to_string(n) + ".png").c_str()) + " " +
                           std::to_string(menuPositions[n][0]) + " " + std::to_string(menuPositions[n][1]) + " 0");
    for (const char* step : {"10000 drm_next_fb", "10000 drm_present next"})
        expected.push_back(step);
    expected.push_back("10000 show_image " + image("legal.jpg"));
    expected.push_back("13000 draw_menu 0");  // the legal picture stays 3000 ms
    EXPECT_EQ(calls_take(), expected);
    EXPECT_EQ(dialogDrawn, 0);
    EXPECT_EQ(shownGame, 0);
    EXPECT_EQ(read_file(root + "/usr/bin/ffplay.args"),
              "-x\n1280\n-y\n720\n-hide_banner\n-nostats\n-fs\n-vcodec\nh264\n-autoexit\n" + root +
                  PATH_LOGO_VIDEO "\n");
    EXPECT_EQ(read_file(root + PATH_DROP_CACHES), "3\n");
    // "sync &" flushes the file systems in the background.
    EXPECT_EQ(wait_for_file_text(root + "/sync.log", "sync\n"), "sync\n");
}

TEST_F(Startup, MissingLogoSaysSoAndGoesOnWithTheLegalPicture)
{
    testing::internal::CaptureStdout();
    launcher_startup();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "----logo.mp4 file don't exists----\n");
    EXPECT_EQ(access((root + "/usr/bin/ffplay.args").c_str(), F_OK), -1);
    auto presents = calls_matching("drm_present");
    EXPECT_EQ(presents, Calls{"drm_present next"});
}

TEST_F(Startup, RootWithShellCharactersIsQuotedInEveryCommand)
{
    // A root that the shell would split or expand must still reach the
    // player and the cache file unchanged.
    std::string odd = root + "/it's $HOME `x` \"q\"";
    mkdir(odd.c_str(), 0755);
    make_root(odd);
    paths_set_root(odd);
    write_file(odd + PATH_LOGO_VIDEO, "x");
    launcher_startup();
    EXPECT_EQ(read_file(odd + "/usr/bin/ffplay.args").substr(0, 3), "-x\n");
    EXPECT_NE(read_file(odd + "/usr/bin/ffplay.args").find(odd + PATH_LOGO_VIDEO "\n"), std::string::npos);
    EXPECT_EQ(read_file(odd + PATH_DROP_CACHES), "3\n");
}

TEST(LauncherMain, NoDisplayEndsWithStatusZeroAndNothingElse)
{
    double_fb_init_result(-1);
    calls_clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_main(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fb_init failed.\n");
    EXPECT_EQ(calls_take(), Calls{"fb_init"});
    double_fb_init_result(0);
}

// Runs launcher_main in a child, since it never returns once the display is
// up, after `prepare` has set the child up; returns what the child printed
// until a line starting with `last` (or until 60 s have passed, when the test
// fails with what there was).
std::string launcher_main_output(const std::function<void()>& prepare, const std::string& last)
{
    TempDir tmp("launcher-main");
    const std::string root = tmp.path();
    make_root(root);
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        paths_set_root(root);
        test_clock_use_fake(5000);
        prepare();
        launcher_main();
        _exit(99);
    }
    close(out[1]);
    std::string text;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find("\n" + last) == std::string::npos ||
           text.find('\n', text.find("\n" + last) + 1) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count());
        struct pollfd p = {out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            ADD_FAILURE() << "no line \"" << last << "\" from launcher_main within 60 s";
            break;
        }
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(out[0]);
    return text;
}

// The size of this process's address space, from /proc/self/status.
int64_t vm_size()
{
    FILE* f = fopen("/proc/self/status", "re");
    char line[256];
    int64_t kib = 0;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmSize:", 7) == 0)
            kib = strtoll(line + 7, nullptr, 10);
    if (f)
        fclose(f);
    return kib * 1024;
}

// In the child: waits (a minute at most) until `done`.
void await(const std::function<bool()>& done)
{
    for (int i = 0; i < 6000 && !done(); i++)
        usleep(10000);
}

TEST(LauncherMain, StartsTheMonitorThenTheInputThreadAndReportsTheCard)
{
    std::string text = launcher_main_output(
        [] {
            double_card_probe(true);
            double_in_input_thread([] {
                // After the start-up line: the main loop has begun.
                await([] { return double_monitor_thread_id() != 0 && mainLoopPasses != 0; });
                long monitor = double_monitor_thread_id();
                printf("started %s\n", monitor != 0 && monitor < double_input_thread_id()
                                           ? "monitor, then input"
                                           : "input first, or no monitor");
                fflush(stdout);
            });
        },
        "started");
    EXPECT_NE(text.find("----logo.mp4 file don't exists----\nmain sdCardExist=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("started monitor, then input\n"), std::string::npos) << text;
}

TEST(LauncherMain, TheIdleTimerRunsFromStartUp)
{
    // No key at all: 200 s and a moment after start-up the menu turns into
    // the preview picture.
    std::string text = launcher_main_output(
        [] {
            double_card_probe(false);
            double_in_input_thread([] {
                await([] { return mainLoopPasses != 0; });
                test_clock_advance_ms(ELAPSED_LIMIT_IDLE_MS + 1);
                uint32_t passes = mainLoopPasses;
                await([passes] { return mainLoopPasses >= passes + 3; });
                printf("previewMode=%d\n", previewMode.load());
                fflush(stdout);
            });
        },
        "previewMode=");
    EXPECT_NE(text.find("main sdCardExist=0\npreviewMode=1\n"), std::string::npos) << text;
}

// With too little address space left for a thread's stack, no worker thread
// starts: the launcher says which one and ends with status 1 (before, it
// showed the menu and ran on, deaf to keys and card, for ever).
TEST(LauncherMain, AWorkerThreadThatCannotStartEndsTheLauncherWithAFailure)
{
    TempDir tmp("launcher-main");
    const std::string root = tmp.path();
    make_root(root);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    constexpr int SKIPPED = 77;
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        paths_set_root(root);
        test_clock_use_fake(5000);
        // Threads of 16 MiB stacks, and 4 MiB of address space to spare.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t(16) << 20);
        pthread_setattr_default_np(&attr);
        const rlimit room = {rlim_t(vm_size() + (4 << 20)), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &room) != 0)
            _exit(SKIPPED);
        void* probe = mmap(nullptr, size_t(8) << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (probe != MAP_FAILED)
            _exit(SKIPPED);  // the limit does not hold (an emulator keeps it for itself)
        try {
            _exit(launcher_main());
        } catch (...) {
            _exit(98);  // the recording stand-ins ran out of the little memory there is
        }
    }
    close(err[1]);
    std::string text;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count());
        struct pollfd p = {err[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            ADD_FAILURE() << "launcher_main still runs after 60 s without its threads";
            kill(child, SIGKILL);
            break;
        }
        char buf[256];
        ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    if (WEXITSTATUS(status) == SKIPPED)
        GTEST_SKIP() << "RLIMIT_AS has no effect here";
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("main: cannot start sd_monitor_thread: "), std::string::npos) << text;
    EXPECT_EQ(text.find("input_thread"), std::string::npos) << text;
}

}  // namespace
