// The SD-card monitor and the input thread as threads: real kobject-uevent
// netlink messages in a private network namespace, real FIFOs as event
// devices.
//
// Both threads run for the rest of the process once started. The monitor
// tests use inputRescan as a "message processed" marker, so they run before
// the input thread (which clears it) is started; they skip if it already is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/input.h>
#include <linux/netlink.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/doubles.h"
#include "fixture.h"
#include "launcher/input.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/pages.h"
#include "launcher/sd_monitor.h"
#include "launcher/state.h"
#include "pages/testmode.h"
#include "pages/testqa.h"
#include "sim/uevent.h"
#include "support/platform_test.h"

namespace {

// Our messages then reach only our sockets: the whole program moves into a
// network namespace of its own before main, while it has one thread (a user
// namespace, which a user needs for it, can only be made then), as
// launcher-sim does. In a plain namespace (root) the machine's own device
// messages arrive too, from the kernel's port 0, which the test platform does
// not trust: they only add traffic.
std::string enter_private_netns()
{
    std::string why;
    return sim_enter_private_netns(&why) ? "" : why;
}

const std::string netnsProblem = enter_private_netns();

bool wait_for(const std::function<bool()>& done, int seconds = 60)
{
    // Only a guard against a hang; nothing is measured.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An ordinary user-space netlink socket that multicasts uevent-shaped
// messages to group 1. The kernel gives it a non-zero port id.
class UeventSender {
public:
    UeventSender()
    {
        fd_ = socket(AF_NETLINK, SOCK_RAW, NETLINK_KOBJECT_UEVENT);
        struct sockaddr_nl addr;
        std::memset(&addr, 0, sizeof addr);
        addr.nl_family = AF_NETLINK;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return;
        socklen_t len = sizeof addr;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = addr.nl_pid;
    }
    ~UeventSender()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    UeventSender(const UeventSender&) = delete;
    UeventSender& operator=(const UeventSender&) = delete;

    uint32_t port() const { return port_; }

    bool send(const std::string& message) const
    {
        struct sockaddr_nl dest;
        std::memset(&dest, 0, sizeof dest);
        dest.nl_family = AF_NETLINK;
        dest.nl_groups = 1;
        return sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) ==
               static_cast<ssize_t>(message.size());
    }

private:
    int fd_ = -1;
    uint32_t port_ = 0;
};

std::string uevent(const std::string& action, const std::string& devpath, size_t padTo = 0)
{
    std::string m = action + "@" + devpath;
    m += '\0';
    m += "ACTION=" + action;
    m += '\0';
    m += "DEVPATH=" + devpath;
    m += '\0';
    while (m.size() < padTo) {
        m += "X=padding";
        m += '\0';
    }
    return m;
}

const std::string CARD = "/devices/platform/ff500000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
const std::string PAD3 = "/devices/virtual/input/input9/event3";

std::once_flag monitorOnce;
bool monitorUp = false;
std::atomic<bool> inputThreadStarted{false};
pthread_t* monitorHandle = nullptr;
pthread_t* inputHandle = nullptr;

// Starts the monitor once and waits until it answers: a trusted sender's
// "add" is repeated until it counts, then a "remove" drains the rest.
void ensure_monitor()
{
    std::call_once(monitorOnce, [] {
        reset_launcher_state();
        monitorHandle = thread_start(sd_monitor_thread, 0);
        if (!monitorHandle)
            return;
        UeventSender probe;
        test_trust_uevent_sender(probe.port());
        bool added = wait_for([&] {
            probe.send(uevent("add", CARD));
            return sdCardExist == 1;
        });
        probe.send(uevent("remove", CARD));
        monitorUp = added && wait_for([] { return sdCardExist == 0; });
        test_trust_uevent_sender(0);
    });
}

class MonitorThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netnsProblem.empty())
            GTEST_SKIP() << "no private network namespace: " << netnsProblem;
        if (inputThreadStarted)
            GTEST_SKIP() << "the input thread already runs and clears inputRescan";
        ensure_monitor();
        ASSERT_TRUE(monitorUp) << "the monitor never took a trusted message";
        sdCardExist = 0;
        inputRescan = 0;
    }
    void TearDown() override { test_trust_uevent_sender(0); }
};

TEST_F(MonitorThread, NamesItsThread)
{
    bool found = false;
    DIR* tasks = opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    while (struct dirent* d = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        found = found || name == "input_monitor";
    }
    closedir(tasks);
    EXPECT_TRUE(found);
}

TEST_F(MonitorThread, UserSpaceSenderIsIgnoredUntilTrusted)
{
    UeventSender stranger;
    UeventSender marker;
    ASSERT_NE(stranger.port(), 0u);
    test_trust_uevent_sender(marker.port());

    // Delivery keeps the order of sending, so once the marker's rescan is
    // seen, the stranger's "add" has been received and dropped.
    ASSERT_TRUE(stranger.send(uevent("add", CARD)));
    ASSERT_TRUE(marker.send(uevent("add", PAD3)));
    ASSERT_TRUE(wait_for([] { return inputRescan == 1; }));
    EXPECT_EQ(sdCardExist, 0);

    test_trust_uevent_sender(stranger.port());
    ASSERT_TRUE(stranger.send(uevent("add", CARD)));
    EXPECT_TRUE(wait_for([] { return sdCardExist == 1; }));
    ASSERT_TRUE(stranger.send(uevent("remove", CARD)));
    EXPECT_TRUE(wait_for([] { return sdCardExist == 0; }));
}

TEST_F(MonitorThread, ShortMessageIsReportedAndLongOneIsCutTo512)
{
    UeventSender sender;
    test_trust_uevent_sender(sender.port());
    sdCardExist = 1;

    std::string tiny = "remove@/b/mmcblk0";  // 17 bytes
    tiny.resize(20, '\0');
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sender.send(tiny));
    ASSERT_TRUE(sender.send(uevent("add", PAD3)));
    bool processed = wait_for([] { return inputRescan == 1; });
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(processed);
    EXPECT_EQ(out, "invalid message");
    EXPECT_EQ(sdCardExist, 1);

    std::string big = uevent("remove", CARD, 900);
    ASSERT_GT(big.size(), 512u);
    ASSERT_TRUE(sender.send(big));
    EXPECT_TRUE(wait_for([] { return sdCardExist == 0; }));
}

// The input thread on a temp root with event0 as its only device at start.
class InputThread : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!netnsProblem.empty() || inputThreadStarted)
            return;
        ensure_monitor();
        if (!monitorUp)
            return;
        reset_launcher_state();
        root = new TempRoot();
        feed0 = new EventFeed(*root, 0);
        // The launcher never frees a thread handle; keeping it here keeps
        // the leak checker quiet about it.
        inputHandle = thread_start(input_thread, 0);
        inputThreadStarted = inputHandle != nullptr;
    }
    static void TearDownTestSuite()
    {
        // The thread keeps running until the process ends; only the files go.
        std::error_code ec;
        if (root)
            std::filesystem::remove_all(root->path(), ec);
    }
    void SetUp() override
    {
        if (!netnsProblem.empty())
            GTEST_SKIP() << "no private network namespace: " << netnsProblem;
        ASSERT_TRUE(monitorUp && inputThreadStarted);
        ASSERT_TRUE(wait_for([] { return inputWaiting == 1; }));
        calls_clear();
    }

    static TempRoot* root;
    static EventFeed* feed0;
};

TempRoot* InputThread::root = nullptr;
EventFeed* InputThread::feed0 = nullptr;

// Calls of the start script so far.
int launches(const TempRoot& root)
{
    std::string log = root.read("/data/args.log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// The menu in a known state: no card, game `game` highlighted.
void menu_at(int game, int preview)
{
    std::lock_guard<std::mutex> lock(uiLock);
    sdCardExist = 0;
    curPage = nullptr;
    cardOverlay = 0;
    menuCursor = game;
    menuRow = game / 3;
    wantedGame = game;
    shownGame = static_cast<uint8_t>(game);
    previewMode = static_cast<uint8_t>(preview);
    menuRedraw = 0;
    suppressLaunch = 1;
}

// Returns once the input thread has dealt with everything written to `feed`
// before: a scan code written after it reaches the menu last, and every event
// the menu is handed restarts the idle timer. Written again if it is lost
// (the input thread may still be emptying the queues after a game).
bool menu_caught_up(const EventFeed& feed)
{
    {
        std::lock_guard<std::mutex> lock(uiLock);
        idleSince = 1;
    }
    for (int attempt = 0; attempt < 30; attempt++) {
        feed.send(EV_MSC, MSC_SCAN, 1);
        if (wait_for([] { return idleSince != 1; }, 2))
            return true;
    }
    return false;
}

// Once a game's script has returned: the launcher takes the display back, the
// input thread empties the queues and waits on its devices again.
bool back_from_game()
{
    return wait_for([] { return gameRunning == 0; }) && wait_for([] { return inputWaiting == 1; });
}

// The keys that, replayed after a game, would show the preview, move the
// highlight and start another game; the select key is still held at the end.
size_t press_during_game(const EventFeed& feed)
{
    size_t before = feed.queued();
    feed.tap(BTN_TR);
    feed.tap(KEY_RIGHT);
    feed.tap(KEY_RIGHT);
    feed.tap(BTN_TR);
    feed.tap(KEY_DOWN);
    feed.key(BTN_TR, 1);
    feed.sync();
    return feed.queued() - before;
}

// Once game `game`, started from the menu, is over: it was started once, and
// nothing pressed while it ran has acted on the menu.
void expect_nothing_acted_after(const EventFeed& feed, const TempRoot& root, int before, int game)
{
    ASSERT_TRUE(back_from_game());
    ASSERT_TRUE(menu_caught_up(feed));
    std::lock_guard<std::mutex> lock(uiLock);
    EXPECT_EQ(launches(root), before + 1);
    EXPECT_EQ(previewMode, 0);
    EXPECT_EQ(wantedGame, game);
    EXPECT_EQ(menuCursor, game);
}

TEST_F(InputThread, KeysPressedDuringAGameStartedByAKeyDoNotActAfterIt)
{
    install_start_script(*root);
    menu_at(0, 0);
    const int before = launches(*root);
    root->write("/data/hold", "");
    feed0->tap(BTN_TR);
    feed0->tap(BTN_TR);
    ASSERT_TRUE(wait_for([&] { return launches(*root) == before + 1; }));
    press_during_game(*feed0);
    unlink((*root / "/data/hold").c_str());
    expect_nothing_acted_after(*feed0, *root, before, 0);
    {
        // The idle timer brings up the preview while select is still held.
        std::lock_guard<std::mutex> lock(uiLock);
        main_loop_pass(idleSince);
        main_loop_pass(idleSince + ELAPSED_LIMIT_IDLE_MS + 1);
        ASSERT_EQ(previewMode, 1);
    }
    // Its release starts nothing; pressed and released anew, it does.
    feed0->key(BTN_TR, 0);
    feed0->sync();
    ASSERT_TRUE(menu_caught_up(*feed0));
    EXPECT_EQ(launches(*root), before + 1);
    EXPECT_EQ(previewMode, 1);
    feed0->tap(BTN_TR);
    EXPECT_TRUE(wait_for([&] { return launches(*root) == before + 2; }));
    EXPECT_TRUE(back_from_game());
}

TEST_F(InputThread, KeysPressedDuringAGameStartedByTheIdleTimerStayUnreadAndDoNotActAfterIt)
{
    install_start_script(*root);
    menu_at(2, 1);
    idleSince = get_time_ms() - ELAPSED_LIMIT_IDLE_MS - 1;
    const int before = launches(*root);
    root->write("/data/hold", "");
    size_t written = 0, unread = 0;
    std::thread player([&] {
        if (!wait_for([&] { return launches(*root) == before + 1; }))
            return;
        written = press_during_game(*feed0);
        // Time for an input thread that did not pause to read them.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        unread = feed0->queued();
        unlink((*root / "/data/hold").c_str());
    });
    // This thread is the main loop: the pass starts game 2 and returns when
    // the game has ended.
    main_loop_step();
    player.join();
    ASSERT_EQ(launches(*root), before + 1);
    EXPECT_EQ(unread, written) << "the devices were read while the game ran";
    expect_nothing_acted_after(*feed0, *root, before, 2);
}

// Links in /proc/self/fd to `path`: the test's own end and the launcher's.
int open_count(const std::string& path)
{
    int n = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return -1;
    while (struct dirent* d = readdir(fds)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + d->d_name;
        ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == path)
            n++;
    }
    closedir(fds);
    return n;
}

TEST_F(InputThread, ARescanAskedForWhileTheDevicesAreReopenedCausesOneMore)
{
    menu_at(0, 0);
    // event5 is a FIFO without a writer: opening it, the last step of a
    // reopening, waits until one comes.
    const std::string event5 = *root / "/dev/input/event5";
    ASSERT_EQ(mkfifo(event5.c_str(), 0600), 0);
    EventFeed feed1(*root, 1);
    inputRescan = 1;
    feed0->send(EV_MSC, MSC_SCAN, 1);  // wakes the wait
    // The launcher has opened event1: the reopening is past event4 (absent)
    // and waits on event5.
    ASSERT_TRUE(wait_for([&] { return open_count(*root / "/dev/input/event1") == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Meanwhile a pad comes as event4 and the monitor asks again.
    EventFeed feed4(*root, 4);
    inputRescan = 1;
    int writer5 = -1;
    ASSERT_TRUE(wait_for([&] { return (writer5 = open(event5.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    feed0->send(EV_MSC, MSC_SCAN, 1);
    feed4.key(KEY_RIGHT, 1);
    feed4.sync();
    EXPECT_TRUE(wait_for([] { return wantedGame == 1; }, 15)) << "event4 was never opened";
    unlink(event5.c_str());
    close(writer5);
}

TEST_F(InputThread, PageOperationsOfTheTwoThreadsNeverOverlap)
{
    // The card with the test marker: the main loop enters "testmode", a
    // select press on it switches to "testqa" on the input thread, and the
    // card going takes the page down on the main thread.
    root->write("/sdcard/game/KTR48_test.txt", "");
    double_page_op_work_us(20);
    {
        std::lock_guard<std::mutex> lock(uiLock);
        sdCardExist = 1;
        curPage = nullptr;
        pageReady = 0;
        cardOverlay = 0;
        dialogDrawn = 1;
    }
    std::atomic<bool> stop{false};
    std::thread pads([&] {
        // Presses only: a select release in the menu might start a game.
        while (!stop) {
            if (feed0->queued() > 2048) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            feed0->key(BTN_TR, 1);
            feed0->sync();
            feed0->key(KEY_UP, 1);
            feed0->sync();
        }
    });
    // This thread is the main loop, without its 5 ms pause.
    for (int i = 0; i < 200000 && (double_page_ops("key") < 300 || double_page_ops("tick") < 300); i++) {
        sdCardExist = i % 200 == 199 ? 0 : 1;
        main_loop_step();
    }
    stop = true;
    pads.join();
    sdCardExist = 0;
    main_loop_step();
    double_page_op_work_us(0);
    unlink((*root / "/sdcard/game/KTR48_test.txt").c_str());
    EXPECT_GE(double_page_ops("key"), 300);
    EXPECT_GE(double_page_ops("tick"), 300);
    EXPECT_EQ(double_page_overlaps(), 0);
    EXPECT_TRUE(wait_for([] { return feed0->queued() == 0; }));
}

TEST_F(InputThread, GamepadAddedAsEvent3IsUsedAfterTheRescan)
{
    menu_at(0, 0);
    EventFeed feed3(*root, 3);
    feed3.key(KEY_RIGHT, 1);

    UeventSender sender;
    test_trust_uevent_sender(sender.port());
    ASSERT_TRUE(sender.send(uevent("add", PAD3)));
    // Once the monitor has raised the request (or the thread, woken by its
    // time-out, has already served it), a scan code wakes the thread so that
    // it looks at inputRescan; the menu does nothing with a scan code.
    ASSERT_TRUE(wait_for([] { return inputRescan == 1 || wantedGame == 1; }));
    feed0->send(EV_MSC, MSC_SCAN, 1);

    EXPECT_TRUE(wait_for([] { return wantedGame == 1; }));
    EXPECT_EQ(calls_matching("sound_load_effect"), std::vector<std::string>{"sound_load_effect 0"});
    test_trust_uevent_sender(0);
}

TEST_F(InputThread, SelectOnTheTestModePageSwitchesToTheKeyTest)
{
    {
        std::lock_guard<std::mutex> lock(uiLock);
        sdCardExist = 1;
        switch_page(&testmodePage);
    }
    calls_clear();
    feed0->key(BTN_TR, 1);
    EXPECT_TRUE(wait_for([] { return curPage.load() == &testqaPage; }));
    std::lock_guard<std::mutex> lock(uiLock);
    EXPECT_EQ(calls_take(), (std::vector<std::string>{"testmode.key 311 1", "testmode.leave", "testqa.enter 0"}));
    EXPECT_EQ(pageReady, 1);
}

}  // namespace
