// The platform services that the launcher builds on, exercised the way the
// launcher uses them. Under qemu's user-mode emulation every one of them goes
// through the emulator's system-call translation, which is what these tests
// are for: a failure here means the armhf test run cannot be trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/netlink.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "support/files.h"

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The program that a test starts, as the test harness starts it: through the
// emulator when LAUNCHER_EMULATOR names one (armhf), directly otherwise.
std::string emulated(const std::string& program)
{
    const char* emu = std::getenv("LAUNCHER_EMULATOR");
    if (emu && *emu)
        return std::string(emu) + " " + shell_quote(program);
    return shell_quote(program);
}

std::string self_path()
{
    std::array<char, 4096> buf{};
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

// Waits until `fd` is readable; the bound only keeps a broken run from
// hanging and is never what a test checks.
bool wait_readable(int fd)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {30, 0};
    return select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

}  // namespace

TEST(ConsoleRuntime, ThreadsShareWordsAndLocks)
{
    std::atomic<int> counter{0};
    std::mutex lock;
    std::vector<int> seen;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                counter.fetch_add(1);
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(t);
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counter.load(), 4000);
    EXPECT_EQ(seen.size(), 4u);

    // The hot-plug monitor names itself and detaches itself, like this one.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::string name;
        int detach = -1;
    } shared;
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        auto* s = static_cast<Shared*>(arg);
        prctl(PR_SET_NAME, "input_monitor", 0, 0, 0);
        char name[17] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        int rc = pthread_detach(pthread_self());
        std::lock_guard<std::mutex> hold(s->m);
        s->name = name;
        s->detach = rc;
        s->done = true;
        s->cv.notify_one();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, nullptr, body, &shared), 0);
    std::unique_lock<std::mutex> hold(shared.m);
    shared.cv.wait(hold, [&] { return shared.done; });
    EXPECT_EQ(shared.name, "input_monitor");
    EXPECT_EQ(shared.detach, 0);
}

// A hot-plug socket set up as the SD-card monitor sets it up, fed by a second
// netlink socket of this process (sending to the kernel's multicast groups
// needs privileges; a unicast to the socket's port does not).
TEST(ConsoleRuntime, NetlinkUeventSocketReceivesWithSender)
{
    Fd rx(socket(AF_NETLINK, SOCK_RAW, NETLINK_KOBJECT_UEVENT));
    if (rx.fd < 0)
        GTEST_SKIP() << "no kobject-uevent netlink socket here: " << std::strerror(errno);
    struct sockaddr_nl addr = {};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = 0;
    addr.nl_groups = 15;
    ASSERT_EQ(bind(rx.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    struct sockaddr_nl rxAddr = {};
    socklen_t len = sizeof rxAddr;
    ASSERT_EQ(getsockname(rx.fd, reinterpret_cast<sockaddr*>(&rxAddr), &len), 0);
    ASSERT_NE(rxAddr.nl_pid, 0u);

    Fd tx(socket(AF_NETLINK, SOCK_RAW, NETLINK_KOBJECT_UEVENT));
    ASSERT_GE(tx.fd, 0);
    struct sockaddr_nl txAddr = {};
    txAddr.nl_family = AF_NETLINK;
    ASSERT_EQ(bind(tx.fd, reinterpret_cast<sockaddr*>(&txAddr), sizeof txAddr), 0);
    len = sizeof txAddr;
    ASSERT_EQ(getsockname(tx.fd, reinterpret_cast<sockaddr*>(&txAddr), &len), 0);

    struct sockaddr_nl to = {};
    to.nl_family = AF_NETLINK;
    to.nl_pid = rxAddr.nl_pid;

    // A message with its zero-separated key lines, and one longer than the
    // monitor's 512-byte buffer, whose rest the receive must drop.
    const std::string header = "add@/devices/platform/mmc0/block/mmcblk0";
    std::string small = header + '\0' + "ACTION=add" + '\0' + "SUBSYSTEM=block" + '\0';
    std::string big = header + '\0' + std::string(600, 'x') + '\0';
    struct Case {
        const std::string* msg;
        size_t expectLen;
        bool truncated;
    };
    for (const Case& c : {Case{&small, small.size(), false}, Case{&big, 512, true}}) {
        SCOPED_TRACE(c.msg->size());
        ASSERT_EQ(sendto(tx.fd, c.msg->data(), c.msg->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(c.msg->size()))
            << std::strerror(errno);
        ASSERT_TRUE(wait_readable(rx.fd));

        std::array<char, 513> buf{};
        struct sockaddr_nl from = {};
        struct iovec iov = {buf.data(), 512};
        struct msghdr mh = {};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        ssize_t n = recvmsg(rx.fd, &mh, 0);
        ASSERT_EQ(n, static_cast<ssize_t>(c.expectLen));
        EXPECT_EQ((mh.msg_flags & MSG_TRUNC) != 0, c.truncated);
        EXPECT_STREQ(buf.data(), header.c_str());
        EXPECT_EQ(std::memcmp(buf.data(), c.msg->data(), c.expectLen), 0);
        // The monitor believes only the kernel; a user-space sender must show
        // its own port id, not 0.
        EXPECT_EQ(from.nl_family, AF_NETLINK);
        EXPECT_EQ(from.nl_pid, txAddr.nl_pid);
        EXPECT_FALSE(platform_uevent_sender_trusted(from));
    }
}

// Event devices stand in as FIFOs: select over several of them wakes for the
// one that has data, and reads return whole 16-byte (on ARM) event records.
TEST(ConsoleRuntime, FifoEventRecordsThroughSelect)
{
    TempDir dir;
    std::vector<std::string> names = {dir / "event0", dir / "event1"};
    for (auto& n : names)
        ASSERT_EQ(mkfifo(n.c_str(), 0600), 0) << std::strerror(errno);
    Fd r0(open(names[0].c_str(), O_RDONLY | O_NONBLOCK));
    Fd r1(open(names[1].c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(r0.fd, 0);
    ASSERT_GE(r1.fd, 0);
    Fd w1(open(names[1].c_str(), O_WRONLY));
    ASSERT_GE(w1.fd, 0);

    fd_set set;
    FD_ZERO(&set);
    FD_SET(r0.fd, &set);
    FD_SET(r1.fd, &set);
    struct timeval none = {0, 0};
    EXPECT_EQ(select(std::max(r0.fd, r1.fd) + 1, &set, nullptr, nullptr, &none), 0);

    std::thread writer([&] {
        struct input_event ev[2] = {};
        ev[0].type = EV_KEY;
        ev[0].code = KEY_RIGHT;
        ev[0].value = 1;
        ev[1].type = EV_KEY;
        ev[1].code = BTN_EAST;
        ev[1].value = 2;
        ssize_t n = write(w1.fd, ev, sizeof ev);
        (void)n;
    });
    FD_ZERO(&set);
    FD_SET(r0.fd, &set);
    FD_SET(r1.fd, &set);
    struct timeval bound = {30, 0};
    ASSERT_EQ(select(std::max(r0.fd, r1.fd) + 1, &set, nullptr, nullptr, &bound), 1);
    writer.join();
    EXPECT_FALSE(FD_ISSET(r0.fd, &set));
    ASSERT_TRUE(FD_ISSET(r1.fd, &set));

    struct input_event got[2] = {};
    ASSERT_EQ(read(r1.fd, got, sizeof got), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got[0].type, EV_KEY);
    EXPECT_EQ(got[0].code, KEY_RIGHT);
    EXPECT_EQ(got[0].value, 1);
    EXPECT_EQ(got[1].code, BTN_EAST);
    EXPECT_EQ(got[1].value, 2);
#if defined(__arm__)
    EXPECT_EQ(sizeof got[0], 16u);
#endif
}

// The game tree lists the card with readdir and lstat. A ROM image may be
// larger than 2 GiB (a sparse file here), and the directory cookies of the
// PC's file systems do not fit 32 bits under emulation.
TEST(ConsoleRuntime, DirectoryListingAndLargeFileStatus)
{
    TempDir dir;
    std::string big = dir / "big.iso";
    {
        Fd f(open(big.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_GE(f.fd, 0);
        ASSERT_EQ(ftruncate(f.fd, off_t(3) << 30), 0) << std::strerror(errno);
    }
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);

    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* de = readdir(d))
        names.push_back(de->d_name);
    int err = errno;
    closedir(d);
    EXPECT_EQ(err, 0) << std::strerror(err);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "big.iso", "sub"}));

    struct stat st;
    ASSERT_EQ(lstat(big.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, off_t(3) << 30);
}

// The launcher's scripts run through the system shell; under emulation the
// shell is the PC's own, started from the emulated program.
TEST(ConsoleRuntime, ShellRunsScriptsWithQuotedPaths)
{
    TempDir dir;
    std::string script = dir / "it's a script.sh";
    std::string out = dir / "out";
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\necho \"$1|$2\" > %s\nexit 3\n", shell_quote(out).c_str());
    std::fclose(f);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);

    int status = run_shell(shell_quote(script) + " 5 " + shell_quote("a b'c"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "5|a b'c\n");
}

// Tests that start the launcher or launcher-sim as a process put
// LAUNCHER_EMULATOR in front of it; an ARM program started that way must run.
TEST(ConsoleRuntime, SpawnedProgramRunsThroughEmulatorPrefix)
{
    std::string self = self_path();
    ASSERT_FALSE(self.empty());
    std::string cmd = emulated(self) + " --gtest_list_tests --gtest_filter='ConsoleRuntime.*'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        text += buf;
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << cmd;
    EXPECT_EQ(WEXITSTATUS(status), 0) << cmd << "\n" << text;
    EXPECT_NE(text.find("SpawnedProgramRunsThroughEmulatorPrefix"), std::string::npos) << text;
}

// Both death-test styles: "threadsafe" re-executes the test program, which
// under emulation must come back through the emulator (tests/CMakeLists.txt).
TEST(ConsoleRuntimeDeathTest, ExitStatusAndSignalOfChildInEitherStyle)
{
    for (const char* style : {"fast", "threadsafe"}) {
        SCOPED_TRACE(style);
        GTEST_FLAG_SET(death_test_style, style);
        EXPECT_EXIT(std::_Exit(1), ::testing::ExitedWithCode(1), "");
        EXPECT_EXIT(
            {
                std::fputs("fb_init failed.\n", stderr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "fb_init failed");
        EXPECT_DEATH(std::abort(), "");
    }
}
