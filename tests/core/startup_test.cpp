// Start-up as a whole: the order of its steps, the logo player's command
// line, and the end of the program when there is no display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/doubles.h"
#include "launcher/main.h"
#include "platform/paths.h"
#include "support/platform_test.h"

namespace {

using Calls = std::vector<std::string>;

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// The directories start-up writes to or runs from, and a player stand-in that
// writes its arguments one a line.
void make_root(const std::string& root)
{
    for (const char* d : {"/usr", "/usr/bin", "/usr/local", "/usr/local/share", "/usr/local/share/minigui",
                          "/usr/local/share/minigui/res", "/usr/local/share/minigui/res/images", "/proc",
                          "/proc/sys", "/proc/sys/vm"})
        mkdir((root + d).c_str(), 0755);
    write_file(root + "/usr/bin/ffplay",
               "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/ffplay.args\"\n", 0755);
}

class Startup : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/launcher-startup-XXXXXX";
        root = mkdtemp(tmpl);
        make_root(root);
        paths_set_root(root);
        test_clock_use_fake(10000);
        calls_with_time = true;
        calls_clear();
        dialogDrawn = 1;
        shownGame = 3;
    }
    void TearDown() override
    {
        calls_with_time = false;
        test_clock_use_real();
        paths_set_root("");
        std::system(("rm -rf '" + root + "'").c_str());
    }
    std::string image(const char* name) { return root + PATH_IMAGES_DIR + name; }
};

TEST_F(Startup, StepsInOrderWithLogoVideo)
{
    write_file(root + PATH_LOGO_VIDEO, "not really a video");
    launcher_startup();

    const Calls expected = {
        "10000 load_image " + image("messagebox_sel.png") + " 0 0 0",
        "10000 load_image " + image("background.jpg") + " 0 0 1",
        "10000 load_image " + image("game_0.png") + " 90 188 0",
        "10000 load_image " + image("game_1.png") + " 359 190 0",
        "10000 load_image " + image("game_2.png") + " 650 191 0",
        "10000 load_image " + image("game_3.png") + " 87 418 0",
        "10000 load_image " + image("game_4.png") + " 364 418 0",
        "10000 load_image " + image("game_5.png") + " 627 418 0",
        "10000 drm_next_fb",
        "10000 drm_present next",
        "10000 show_image " + image("legal.jpg"),
        "13000 draw_menu 0",  // the legal picture stays 3000 ms
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(dialogDrawn, 0);
    EXPECT_EQ(shownGame, 0);
    EXPECT_EQ(read_file(root + "/usr/bin/ffplay.args"),
              "-x\n1280\n-y\n720\n-hide_banner\n-nostats\n-fs\n-vcodec\nh264\n-autoexit\n" + root +
                  PATH_LOGO_VIDEO "\n");
    EXPECT_EQ(read_file(root + PATH_DROP_CACHES), "3\n");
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
    fake_fb_init_result = -1;
    calls_clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_main(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fb_init failed.\n");
    EXPECT_EQ(calls, Calls{"fb_init"});
    fake_fb_init_result = 0;
}

TEST(LauncherMain, StartsThreadsProbesCardAndReportsIt)
{
    // launcher_main never returns once the display is up: run it in a child
    // and read its standard output until the start-up line.
    char tmpl[] = "/tmp/launcher-main-XXXXXX";
    std::string root = mkdtemp(tmpl);
    make_root(root);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        paths_set_root(root);
        test_clock_use_fake(5000);
        fake_card_probe = true;
        launcher_main();
        _exit(99);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    while (text.find("main sdCardExist=1\n") == std::string::npos) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, n);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(out[0]);
    std::system(("rm -rf '" + root + "'").c_str());
    EXPECT_NE(text.find("----logo.mp4 file don't exists----\nmain sdCardExist=1\n"), std::string::npos) << text;
}

} // namespace
