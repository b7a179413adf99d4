// The devices of launcher-sim: real FIFOs under a root, and real hot-plug
// messages on a NETLINK_KOBJECT_UEVENT socket inside a private namespace.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "sim/devices.h"
#include "sim/platform_sim.h"
#include "sim/uevent.h"
#include "support/files.h"

namespace {

// The listener a hot-plug monitor uses: groups 1 to 4.
struct Listener {
    // Stays at -1 when the socket cannot be made or bound. A test that needs messages either
    // asserts on it or receives only where the namespace exists.
    int fd = -1;
    Listener()
    {
        fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        struct sockaddr_nl addr {};
        addr.nl_family = AF_NETLINK;
        // A mask with one bit for each group: 1 + 2 + 4 + 8 = 15 joins groups 1, 2, 3 and 4.
        addr.nl_groups = 15;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            // A failed bind ends in the same -1 as a failed socket call, so one check of fd covers
            // both and the destructor closes nothing twice.
            close(fd);
            fd = -1;
        }
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
    // One message, or "" when none comes.
    std::string receive(uint32_t* sender = nullptr)
    {
        struct pollfd p {
            fd, POLLIN, 0
        };
        // The limit of two seconds turns a message that never comes into an empty string, and so
        // into a failed check rather than a hang. An error of poll ends the same way.
        if (poll(&p, 1, 2000) != 1)
            return "";
        char buf[1024];
        struct sockaddr_nl from {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (sender)
            *sender = from.nl_pid;
        // Built with its length, because the message holds zero bytes between its entries and a
        // plain C string would end at the first.
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
};

// The text before the first zero byte. Without one, find gives npos and substr returns the whole
// message, so an empty message gives an empty header.
std::string header_of(const std::string& m)
{
    return m.substr(0, m.find('\0'));
}

class SimDevices : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The whole test program moves into a network namespace of its own,
        // once and before any thread exists, as launcher-sim does.
        std::string why;
        // The order matters: a socket belongs to the namespace it is made in, so the injector
        // opens only after the move. If the first step fails the second is not tried, and why
        // tells of the one that failed.
        netns = sim_enter_private_netns(&why) && uevent_injector_open(&why);
        if (!netns)
            reason = why;
        // Without a namespace hot-plug is switched off, and the FIFO test still runs, leaving out
        // its checks of messages.
        devices_set_hotplug(netns);
    }

    // Static, because SetUpTestSuite runs once for the suite while each test gets a fixture object
    // of its own.
    static bool netns;
    static std::string reason;
    TempRoot tmp{"sim-devices"};
    // Must stay below tmp: members are initialised in the order they are declared, and this one
    // reads tmp.
    const std::string root = tmp.path();
};

bool SimDevices::netns = false;
std::string SimDevices::reason;

TEST_F(SimDevices, CardMessagesReachAListenerInTheNamespaceFromATrustedSender)
{
    if (!netns)
        GTEST_SKIP() << "no private network namespace: " << reason;
    // Opened before the card goes in, since netlink keeps no multicast message for a socket that
    // joins later.
    Listener l;
    ASSERT_GE(l.fd, 0) << std::strerror(errno);
    ASSERT_EQ(mkdir((root + "/.card").c_str(), 0755), 0);
    // A mark inside the card, by which the checks below follow its contents to /sdcard and back.
    ASSERT_EQ(mkdir((root + "/.card/game").c_str(), 0755), 0);
    std::string error;

    ASSERT_TRUE(devices_card_insert(".card", &error)) << error;
    struct stat st;
    EXPECT_EQ(stat((root + "/dev/mmcblk0").c_str(), &st), 0);
    EXPECT_EQ(stat((root + "/sdcard/game").c_str(), &st), 0);
    // The card's directory is moved rather than copied: while it is in, its old name is gone.
    EXPECT_NE(stat((root + "/.card").c_str(), &st), 0);
    // A message is queued at the listener before it reads it.
    EXPECT_GT(uevent_pending_bytes(), 0);
    uint32_t sender = 1;
    std::string m = l.receive(&sender);
    EXPECT_EQ(uevent_pending_bytes(), 0);
    EXPECT_EQ(sender, uevent_injector_port());
    EXPECT_NE(sender, 0u);
    struct sockaddr_nl from {};
    from.nl_pid = sender;
    // The injector's port has to be registered before the check can accept it. Its neighbour,
    // sender + 1, stays refused, and port 0, the kernel's own, is accepted as well.
    sim_platform_trust_port(uevent_injector_port());
    EXPECT_TRUE(platform_uevent_sender_trusted(from));
    from.nl_pid = sender + 1;
    EXPECT_FALSE(platform_uevent_sender_trusted(from));
    from.nl_pid = 0;
    EXPECT_TRUE(platform_uevent_sender_trusted(from));

    // The kernel's shape: header, then NUL-terminated key=value lines.
    const std::string devpath = "/devices/platform/soc/1c0f000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
    // Ends the test on an empty message, because back() below needs at least one character.
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(header_of(m), "add@" + devpath);
    EXPECT_EQ(m.back(), '\0');
    // The zero bytes on both sides make each search match a whole entry, not a part of a longer
    // one.
    for (std::string kv : {"ACTION=add", "SUBSYSTEM=block", "DEVNAME=mmcblk0", "DEVTYPE=disk"})
        EXPECT_NE(m.find(std::string(1, '\0') + kv + std::string(1, '\0')), std::string::npos) << kv;
    EXPECT_NE(m.find(std::string(1, '\0') + "DEVPATH=" + devpath + std::string(1, '\0')), std::string::npos);
    EXPECT_NE(m.find(std::string(1, '\0') + "SEQNUM="), std::string::npos);
    EXPECT_GE(m.size(), 32u);

    EXPECT_FALSE(devices_card_insert(".card", &error));  // one card at a time

    ASSERT_TRUE(devices_card_remove(&error)) << error;
    EXPECT_NE(stat((root + "/dev/mmcblk0").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/sdcard").c_str(), &st), 0);
    EXPECT_EQ(stat((root + "/.card/game").c_str(), &st), 0);
    EXPECT_EQ(header_of(l.receive()), "remove@" + devpath);
    EXPECT_FALSE(devices_card_remove(&error));
}

TEST_F(SimDevices, EventRecordsAndPadsThroughRealFifos)
{
    std::string error;
    ASSERT_TRUE(devices_init(&error)) << error;
    Listener l;
    // The launcher's open: read-only and blocking; it must return at once.
    int rd = open((root + "/dev/input/event0").c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(rd, 0) << std::strerror(errno);
    // Follows one record through the FIFO: drained while nothing is written, not drained once the
    // record waits, drained again after the reader has taken all of it.
    EXPECT_TRUE(devices_drained());
    ASSERT_TRUE(devices_write_event(0, EV_KEY, KEY_RIGHT, 1, &error)) << error;
    EXPECT_FALSE(devices_drained());
    struct input_event ev {};
    ASSERT_EQ(read(rd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    EXPECT_EQ(ev.type, EV_KEY);
    EXPECT_EQ(ev.code, KEY_RIGHT);
    EXPECT_EQ(ev.value, 1);
    EXPECT_TRUE(devices_drained());
    close(rd);

    // No pad 3 yet.
    EXPECT_FALSE(devices_write_event(3, EV_KEY, BTN_SOUTH, 1, &error));
    ASSERT_TRUE(devices_pad_add(3, &error)) << error;
    EXPECT_FALSE(devices_pad_add(3, &error));
    rd = open((root + "/dev/input/event3").c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(rd, 0);
    ASSERT_TRUE(devices_write_event(3, EV_KEY, BTN_SOUTH, 0, &error)) << error;
    ASSERT_EQ(read(rd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    EXPECT_EQ(ev.code, BTN_SOUTH);
    EXPECT_EQ(ev.value, 0);
    if (netns) {
        std::string m = l.receive();
        // rfind with position 0 tests only the start of the header, so the number that follows
        // "input" is left open.
        EXPECT_EQ(header_of(m).rfind("add@/devices/virtual/input/input", 0), 0u) << header_of(m);
        // "/event3" has 7 characters, hence the 7 taken off the size.
        EXPECT_EQ(header_of(m).substr(header_of(m).size() - 7), "/event3");
        EXPECT_NE(m.find(std::string(1, '\0') + "SUBSYSTEM=input" + std::string(1, '\0')), std::string::npos);
    }

    ASSERT_TRUE(devices_pad_remove(3, &error)) << error;
    struct stat st;
    EXPECT_NE(stat((root + "/dev/input/event3").c_str(), &st), 0);
    // The write end is gone: the reader sees the end of the file.
    EXPECT_EQ(read(rd, &ev, sizeof ev), 0);
    close(rd);
    EXPECT_FALSE(devices_pad_remove(3, &error));
    if (netns) {
        // The add message was taken from the queue above, so the next one is that of the removal.
        std::string h = header_of(l.receive());
        EXPECT_EQ(h.rfind("remove@/devices/virtual/input/input", 0), 0u) << h;
    }
}

TEST(SimUevent, RawMessageIsTheHeaderAlone)
{
    // The length 7 counts the six characters of the header and one zero byte. Without it the
    // constructor would stop before that byte and the comparison would miss the terminator.
    EXPECT_EQ(uevent_raw_message("add@/x"), std::string("add@/x\0", 7));
}

}  // namespace
