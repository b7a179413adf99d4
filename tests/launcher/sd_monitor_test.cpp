// Classification of hot-plug messages, and the card's two file tests.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "launcher/input.h"
#include "launcher/main.h"
#include "launcher/sd_monitor.h"
#include "launcher/state.h"

namespace {

// A message as the kernel lays it out: the header line, then key=value
// lines, each ended by a zero byte.
std::string uevent(const std::string& header, const std::string& action)
{
    std::string m = header;
    m += '\0';
    for (const std::string& line :
         {"ACTION=" + action, "DEVPATH=" + header.substr(header.find('@') + 1), std::string("SEQNUM=1742")}) {
        m += line;
        m += '\0';
    }
    return m;
}

struct Case {
    const char* what;
    std::string header;
    const char* action;  // for the key=value lines
    int cardBefore;
    int cardAfter;
    int rescan;
};

class SdMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { reset_launcher_state(); }
};

TEST_F(SdMonitorTest, HeaderLineDecidesWhichFlagChanges)
{
    const std::string mmc = "/devices/platform/ff500000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
    const Case cases[] = {
        {"card added", "add@" + mmc, "add", 0, 1, 0},
        {"card partition added", "add@" + mmc + "/mmcblk0p1", "add", 0, 1, 0},
        {"card removed", "remove@" + mmc, "remove", 1, 0, 0},
        {"card changed", "change@" + mmc, "change", 1, 1, 0},
        {"card change, add only in the key lines", "change@" + mmc, "add", 0, 0, 0},
        {"remove is looked for before add", "remove@/devices/platform/add-on/block/mmcblk1", "remove", 1, 0, 0},
        {"gamepad added", "add@/devices/virtual/input/input7/event3", "add", 0, 0, 1},
        {"gamepad removed", "remove@/devices/virtual/input/input7/event3", "remove", 1, 1, 1},
        {"input change", "change@/devices/virtual/input/input7/event3", "change", 0, 0, 0},
        {"event and mmcblk: only the rescan", "add@/devices/platform/mmcblk0-keys/input/input2/event2", "add", 0, 0, 1},
        {"event and mmcblk removed: only the rescan", "remove@/devices/platform/mmcblk0-keys/input/input2/event2",
         "remove", 1, 1, 1},
        {"case matters", "ADD@/devices/platform/ff500000.mmc/block/mmcblk0", "add", 0, 0, 0},
        {"other device", "add@/devices/platform/usb1/1-1/1-1:1.0/host0/block/sda", "add", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sdCardExist = c.cardBefore;
        inputRescan = 0;
        std::string m = uevent(c.header, c.action);
        sd_monitor_handle_message(m.data(), static_cast<long>(m.size()));
        EXPECT_EQ(sdCardExist, c.cardAfter);
        EXPECT_EQ(inputRescan, c.rescan);
    }
}

TEST_F(SdMonitorTest, LengthsOutside32To512AreInvalid)
{
    const std::string header = "add@/block/mmcblk0";  // 18 bytes
    struct Length {
        long len;
        bool taken;
    };
    for (Length l : {Length{20, false}, Length{31, false}, Length{32, true}, Length{512, true}, Length{513, false},
                     Length{0, false}}) {
        SCOPED_TRACE(l.len);
        std::string buf(static_cast<size_t>(l.len) + 1, '\0');
        buf.replace(0, header.size(), header);
        for (size_t i = header.size() + 1; i + 1 < buf.size(); i++)
            buf[i] = 'x';
        sdCardExist = 0;
        testing::internal::CaptureStdout();
        sd_monitor_handle_message(buf.data(), l.len);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, l.taken ? "" : "invalid message");
        EXPECT_EQ(sdCardExist, l.taken ? 1 : 0);
    }
}

// The monitor thread's function run in a child after `break_it` has set the
// child's kernel up to refuse something; what it printed, and whether it
// returned (the thread ended). A child that keeps running is ended once it
// has printed `enough` bytes, or after 30 s.
struct MonitorRun {
    std::string out;
    bool returned = false;
    bool skipped = false;
};

constexpr int CHILD_CANNOT_BREAK = 77;

MonitorRun run_monitor_in_child(const std::function<bool()>& break_it, size_t enough)
{
    MonitorRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setvbuf(stdout, nullptr, _IOLBF, 0);
        if (!break_it())
            _exit(CHILD_CANNOT_BREAK);
        sd_monitor_thread(0);
        fflush(stdout);
        _exit(0);
    }
    close(out[1]);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run.out.size() < enough && std::chrono::steady_clock::now() < give_up) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        run.out.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(out[0]);
    run.returned = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.skipped = WIFEXITED(status) && WEXITSTATUS(status) == CHILD_CANNOT_BREAK;
    return run;
}

// From here on the kernel answers system call `nr` with `error` (a seccomp
// filter on this process alone; it only injects a fault, so the
// architecture is not checked).
bool refuse_call(long nr, int error)
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST_F(SdMonitorTest, NoRoomForTheSocketSaysSoAndEndsTheThread)
{
    MonitorRun run = run_monitor_in_child(
        [] {
            // The descriptor limit at the lowest free number: the socket is
            // refused with EMFILE, as in a process that has run out.
            int next = dup(0);
            if (next < 0)
                return false;
            close(next);
            struct rlimit lim;
            getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = static_cast<rlim_t>(next);
            return setrlimit(RLIMIT_NOFILE, &lim) == 0;
        },
        1000);
    EXPECT_EQ(run.out, "socket creating failed\n");
    EXPECT_TRUE(run.returned);
}

TEST_F(SdMonitorTest, RefusedBindSaysSoAndEndsTheThread)
{
    MonitorRun run = run_monitor_in_child([] { return refuse_call(SYS_bind, EADDRINUSE); }, 1000);
    if (run.skipped)
        GTEST_SKIP() << "no seccomp filters here (emulated)";
    EXPECT_EQ(run.out, "bind error\n");
    EXPECT_TRUE(run.returned);
}

TEST_F(SdMonitorTest, FailedReceiveSaysSoAndTheMonitorGoesOn)
{
    // ENOBUFS: what a socket whose queue overflowed reports once.
    const std::string twice = "receive errno\nreceive errno\n";
    MonitorRun run = run_monitor_in_child([] { return refuse_call(SYS_recvmsg, ENOBUFS); }, twice.size());
    if (run.skipped)
        GTEST_SKIP() << "no seccomp filters here (emulated)";
    EXPECT_EQ(run.out.substr(0, twice.size()), twice);
    EXPECT_FALSE(run.returned);
}

TEST_F(SdMonitorTest, CardProbeAndMarkerFollowTheFiles)
{
    TempRoot root;
    EXPECT_FALSE(probe_sd_card());
    EXPECT_EQ(test_marker_present(), 0);

    root.write("/dev/mmcblk0", "");
    EXPECT_TRUE(probe_sd_card());

    // The marker is tested for existence only: an unreadable one counts.
    root.write("/sdcard/game/KTR48_test.txt", "", 0);
    EXPECT_EQ(test_marker_present(), 1);
}

}  // namespace
