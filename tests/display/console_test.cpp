// The console binary itself on a machine without a DRM device: it reports
// the missing display and ends with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/programs.h"
#include "support/files.h"

namespace {

// Forks, sends the child's two output streams to files in a temporary directory, executes the
// launcher binary there and, once waitpid has returned, checks the exit status and both texts.
TEST(ConsoleBinary, EndsQuietlyWithoutDisplay)
{
    if (access("/dev/dri/card0", F_OK) == 0)
        GTEST_SKIP() << "this machine has /dev/dri/card0; the binary would take the real display";

    TempDir dir;
    std::string out_path = dir / "stdout";
    std::string err_path = dir / "stderr";

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The kernel kills the child when its parent dies, so a launcher that keeps running cannot
        // outlive an aborted test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        // The environment passes through exec, so display settings of the calling shell would
        // otherwise reach the binary.
        unsetenv("DRM_CONNECTOR_CFG_PATH");
        unsetenv("MINIGUI_DRM_FB_MODE");
        // Under emulation the binary runs through the emulator's command words.
        std::vector<std::string> words = emulator_prefix();
        words.push_back(LAUNCHER_CONSOLE_BINARY);
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; 127 then fails the status check instead of passing for a
        // quiet end.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string out = read_file(out_path);
    std::string err = read_file(err_path);

    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(err.find("drm open failed\n"), std::string::npos) << err;
    EXPECT_NE(out.find("fb_init failed.\n"), std::string::npos) << out;
}

}  // namespace
