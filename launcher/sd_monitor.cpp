#include "launcher/sd_monitor.h"

#include <cstdio>
#include <cstring>
#include <linux/netlink.h>
#include <pthread.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "launcher/input.h"
#include "launcher/observer.h"
#include "launcher/state.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/unique_fd.h"

namespace {

constexpr long MESSAGE_MIN = 32;
constexpr long MESSAGE_MAX = 512;
constexpr unsigned UEVENT_GROUPS = 15;  // groups 1 to 4

// The monitor gives up for the rest of the program's life; the thread's
// start routine frees its record once we return, so no pthread_exit here.
void give_up()
{
    pthread_detach(pthread_self());
}

// Never returns: a failed receive is reported and the next one is awaited.
void listen_for_messages(int fd)
{
    char text[MESSAGE_MAX + 1];
    for (;;) {
        std::memset(text, 0, sizeof text);
        struct sockaddr_nl sender;
        std::memset(&sender, 0, sizeof sender);
        struct iovec iov = {text, MESSAGE_MAX};
        struct msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_name = &sender;
        msg.msg_namelen = sizeof sender;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t len = recvmsg(fd, &msg, 0);
        if (len < 0) {
            puts("receive errno");
            continue;
        }
        // Anyone on the machine may send to these groups; only the senders
        // the platform trusts can change the launcher's state. A sender
        // address that was not filled in is not taken for the kernel's.
        bool named = msg.msg_namelen >= sizeof sender && sender.nl_family == AF_NETLINK;
        if (named && platform_uevent_sender_trusted(sender))
            sd_monitor_handle_message(text, static_cast<long>(len));
        // Counted whoever sent it, the kernel's count first (observer.h).
        if (named && sender.nl_pid == 0)
            ueventsFromKernel++;
        ueventsHandled++;
    }
}

}  // namespace

std::atomic<uint32_t> ueventsHandled{0};
std::atomic<uint32_t> ueventsFromKernel{0};

void sd_monitor_handle_message(const char* text, long len)
{
    if (len < MESSAGE_MIN || len > MESSAGE_MAX) {
        fputs("invalid message", stdout);
        return;
    }
    // Only the header line ("action@devpath") counts; the key=value lines
    // after its zero byte may name anything.
    std::string_view header(text, strnlen(text, static_cast<size_t>(len)));
    auto has = [&header](const char* word) { return header.find(word) != std::string_view::npos; };
    if (has("event")) {
        if (has("remove") || has("add"))
            inputRescan = 1;
    } else if (has("mmcblk")) {
        if (has("remove"))
            sdCardExist = 0;
        else if (has("add"))
            sdCardExist = 1;
    }
}

void sd_monitor_thread(int)
{
    prctl(PR_SET_NAME, "input_monitor", 0, 0, 0);

    UniqueFd sock(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!sock.valid()) {
        puts("socket creating failed");
        give_up();
        return;
    }
    struct sockaddr_nl addr;
    std::memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = 0;
    addr.nl_groups = UEVENT_GROUPS;
    if (bind(sock.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
        puts("bind error");
        give_up();
        return;
    }
    listen_for_messages(sock.get());
}

bool probe_sd_card()
{
    FILE* f = fopen(sys_path(PATH_SD_BLOCK_DEV).c_str(), "re");
    if (!f)
        return false;
    fclose(f);
    return true;
}

int test_marker_present()
{
    return access(sys_path(PATH_TEST_MARKER).c_str(), F_OK) == 0 ? 1 : 0;
}
