/*
 * Puts the launcher's shared state back between tests and stands in for its input devices and
 * start script. An EventFeed creates a FIFO under the test's root, and its events all end in one
 * write, so they queue there until the launcher reads them. A feed must exist before the launcher
 * opens or rescans its devices, or it is not found.
 */
#include "fixture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/input.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/input.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "support/launcher_state.h"

static void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void reset_launcher_state()
{
    reset_shared_state();
    reset_surroundings();
    menuCursor = 0;
    menuRow = 0;
    backPressedAt = 0;
    suppressLaunch = 1;
    menu_screen_lost();
    inputRescan = 0;
    // Taken over from the current count, not zeroed, so that the two are equal.
    inputGamesSeen = inputGames;
    for (int n = 0; n < INPUT_DEVICE_COUNT; n++) {
        if (inputFds[n] >= 0)
            close(inputFds[n]);
        inputFds[n] = -1;
        inputReady[n] = 0;
    }
}

EventFeed::EventFeed(const TempRoot& root, int n)
{
    std::string fixed = "/dev/input/event" + std::to_string(n);
    root.mkdir("/dev/input");
    path_ = root / fixed;
    if (mkfifo(path_.c_str(), 0600) != 0)
        fail("mkfifo " + fixed);
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
    if (fd_ < 0)
        fail("open " + fixed);
}

EventFeed::~EventFeed()
{
    // The name goes first: a rescan in between would otherwise block opening a FIFO without a
    // writer.
    unlink(path_.c_str());
    hang_up();
}

void EventFeed::hang_up()
{
    if (fd_ >= 0)
        close(fd_);
    // Lets the destructor run after an explicit hang_up without closing a reused descriptor.
    fd_ = -1;
}

size_t EventFeed::queued() const
{
    int bytes = 0;
    if (ioctl(fd_, FIONREAD, &bytes) != 0)
        fail("FIONREAD");
    return static_cast<size_t>(bytes);
}

void EventFeed::tap(uint16_t code) const
{
    key(code, 1);
    sync();
    key(code, 0);
    sync();
}

void EventFeed::send(uint16_t type, uint16_t code, int32_t value) const
{
    struct input_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.code = code;
    ev.value = value;
    raw(&ev, sizeof ev);
}

void EventFeed::raw(const void* bytes, size_t len) const
{
    // With O_NONBLOCK a full FIFO fails here instead of hanging the test.
    if (write(fd_, bytes, len) != static_cast<ssize_t>(len))
        fail("write event");
}

void install_start_script(const TempRoot& root)
{
    // The arguments are logged before the wait, so a test can see the launch while the game still
    // runs; game 0 gives "1:0".
    root.write("/data/start.sh",
               "#!/bin/sh\necho \"$#:$*\" >> " + shell_quote(root / "/data/args.log") + "\nn=0\nwhile [ -e " +
                   shell_quote(root / "/data/hold") + " ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n + 1)); done\n",
               0755);
    // The launch writes the cache drop here instead of into /proc.
    root.mkdir("/proc/sys/vm");
}
