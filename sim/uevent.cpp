#include "sim/uevent.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

int injectorFd = -1;
std::atomic<uint32_t> injectorPort{0};
std::atomic<uint64_t> seqnum{1000};
std::atomic<uint32_t> delivered{0};

std::string errtext(const char* call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

bool write_file(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

}  // namespace

// The plain network namespace first: root gets it in any process (a user
// namespace cannot be made once a second thread runs, and may be switched
// off) and keeps its power over every file, where inside a user namespace
// that maps only its own id it could not write a file of another owner. A
// user's plain try fails with EPERM and changes nothing.
bool sim_enter_private_netns(std::string* why)
{
    if (unshare(CLONE_NEWNET) == 0)
        return true;
    std::string first = errtext("unshare(CLONE_NEWNET)");
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *why = first + "; " + errtext("unshare(CLONE_NEWUSER|CLONE_NEWNET)");
        return false;
    }
    // Map our own ids to themselves, so that files keep their owner's name and
    // the scripts the launcher runs see the usual uid.
    write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"))
        std::fprintf(stderr, "launcher-sim: %s\n", errtext("write /proc/self/uid_map").c_str());
    if (!write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
        std::fprintf(stderr, "launcher-sim: %s\n", errtext("write /proc/self/gid_map").c_str());
    return true;
}

std::string uevent_message(const std::string& action, const std::string& devpath, const std::string& subsystem,
                           const std::string& extra, uint64_t seq)
{
    std::string m;
    auto line = [&m](const std::string& s) {
        m += s;
        m += '\0';
    };
    line(action + "@" + devpath);
    line("ACTION=" + action);
    line("DEVPATH=" + devpath);
    line("SUBSYSTEM=" + subsystem);
    std::istringstream in(extra);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            line(l);
    line("SEQNUM=" + std::to_string(seq));
    return m;
}

std::string uevent_card_message(const std::string& action, uint64_t seq)
{
    return uevent_message(action, "/devices/platform/soc/1c0f000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "block",
                          "MAJOR=179\nMINOR=0\nDEVNAME=mmcblk0\nDEVTYPE=disk", seq);
}

std::string uevent_pad_message(const std::string& action, int n, int input, uint64_t seq)
{
    std::string devpath = "/devices/virtual/input/input" + std::to_string(input) + "/event" + std::to_string(n);
    return uevent_message(action, devpath, "input",
                          "MAJOR=13\nMINOR=" + std::to_string(64 + n) + "\nDEVNAME=input/event" + std::to_string(n),
                          seq);
}

std::string uevent_raw_message(const std::string& header)
{
    return header + std::string(1, '\0');
}

bool uevent_injector_open(std::string* why)
{
    if (injectorFd >= 0)
        return true;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        *why = errtext("socket(NETLINK_KOBJECT_UEVENT)");
        return false;
    }
    struct sockaddr_nl addr {};
    addr.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *why = errtext("bind");
        close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *why = errtext("getsockname");
        close(fd);
        return false;
    }
    injectorFd = fd;
    injectorPort = addr.nl_pid;
    return true;
}

bool uevent_injector_ready()
{
    return injectorFd >= 0;
}

uint32_t uevent_injector_port()
{
    return injectorPort;
}

uint64_t uevent_next_seqnum()
{
    return seqnum++;
}

namespace {

// The hot-plug sockets of this network namespace other than the injector's,
// one call per socket: its group mask and the bytes in its receive queue.
template <typename Fn>
bool for_each_listener(Fn fn)
{
    // Close-on-exec: a settle looks while the launcher may start a game.
    FILE* in = std::fopen("/proc/self/net/netlink", "re");
    if (!in)
        return false;
    char text[512];
    bool header = true;  // the column names
    uint32_t own = injectorPort;
    while (std::fgets(text, sizeof text, in)) {
        if (std::exchange(header, false))
            continue;
        std::istringstream f(text);
        std::string sk;
        int eth = 0;
        unsigned long pid = 0, rmem = 0;
        std::string groups;
        if (!(f >> sk >> eth >> pid >> groups >> rmem))
            continue;
        if (eth == NETLINK_KOBJECT_UEVENT && pid != own)
            fn(std::strtoul(groups.c_str(), nullptr, 16), static_cast<long>(rmem));
    }
    std::fclose(in);
    return true;
}

}  // namespace

int uevent_listener_state()
{
    bool found = false;
    if (!for_each_listener([&found](unsigned long groups, long) { found = found || (groups & 1) != 0; }))
        return -1;
    return found ? 1 : 0;
}

bool uevent_send(const std::string& message, std::string* why)
{
    if (injectorFd < 0) {
        *why = "no hot-plug socket";
        return false;
    }
    // As with the kernel's messages, one sent while nobody listens is lost.
    // Not sending it at all keeps the count of delivered messages exact: a
    // listener that binds while the message is on its way cannot make it
    // arrive uncounted. Listeners never leave, so one seen here receives it.
    int listener = uevent_listener_state();
    if (listener == 0)
        return true;
    struct sockaddr_nl dst {};
    dst.nl_family = AF_NETLINK;
    dst.nl_groups = 1;
    ssize_t n = sendto(injectorFd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    // With no listener in the namespace the kernel reports ESRCH; the message
    // is simply not received by anyone, as on a console without a monitor.
    if (n < 0 && errno != ESRCH) {
        *why = errtext("sendto");
        return false;
    }
    if (n >= 0 && listener == 1)
        delivered++;
    return true;
}

uint32_t uevent_delivered_count()
{
    return delivered;
}

long uevent_pending_bytes()
{
    long total = 0;
    if (!for_each_listener([&total](unsigned long, long rmem) { total += rmem; }))
        return -1;
    return total;
}
