#include "launcher/input.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <string>
#include <sys/select.h>
#include <unistd.h>

#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/observer.h"
#include "launcher/pages.h"
#include "pages/testqa.h"
#include "platform/clock.h"
#include "platform/no_memory.h"
#include "platform/paths.h"

#if defined(__arm__)
// The console's kernel hands out 16-byte records (32-bit seconds and
// microseconds); a libc with 64-bit time_t must not change that.
static_assert(sizeof(struct input_event) == 16, "input_event must be 16 bytes on the console");
#endif

int inputFds[INPUT_DEVICE_COUNT] = {-1, -1, -1, -1, -1, -1};
int inputReady[INPUT_DEVICE_COUNT] = {};
std::atomic<int> inputRescan{0};

int open_input_device(const char* path)
{
    int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? -1 : fd;
}

void open_input_devices()
{
    for (int n = 0; n < INPUT_DEVICE_COUNT; n++) {
        char name[64];
        snprintf(name, sizeof name, PATH_INPUT_DEV_FMT, n);
        inputFds[n] = no_memory_guard(-1, name, [&name] { return open_input_device(sys_path(name).c_str()); });
    }
}

void reopen_input_devices()
{
    for (int& fd : inputFds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    open_input_devices();
}

// select() can only watch descriptors below FD_SETSIZE; FD_SET on a larger one
// writes past the set. Such a device is left out of the wait.
static bool waitable(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE;
}

int wait_input()
{
    fd_set readable;
    FD_ZERO(&readable);
    int highest = 0;
    for (int fd : inputFds) {
        if (!waitable(fd))
            continue;
        FD_SET(fd, &readable);
        if (fd > highest)
            highest = fd;
    }
    struct timeval timeout = {3, 500};
    inputWaiting = 1;
    int ready = select(highest + 1, &readable, nullptr, nullptr, &timeout);
    inputWaiting = 0;
    if (ready <= 0)
        return -1;
    for (int n = 0; n < INPUT_DEVICE_COUNT; n++)
        inputReady[n] = waitable(inputFds[n]) && FD_ISSET(inputFds[n], &readable) ? 1 : 0;
    return 0;
}

int read_input_event(int n, InputEvent* ev)
{
    if (n < 0 || n >= INPUT_DEVICE_COUNT || inputFds[n] < 0)
        return -1;
    struct input_event raw;
    ssize_t got = read(inputFds[n], &raw, sizeof raw);
    if (got != static_cast<ssize_t>(sizeof raw))
        return -1;
    ev->code = raw.code;
    ev->value = raw.value;
    ev->type = raw.type;
    return 0;
}

// Runs under uiLock: the handlers draw and switch pages.
static void hand_on(const InputEvent& ev)
{
    if (sdCardExist == 1) {
        if (const Page* page = curPage) {
            if (page->handle_key(ev.code, ev.value) == 1)
                switch_page(&testqaPage);
        } else if (cardOverlay == 1) {
            dialog_handle_key(ev.code, ev.value, ev.type);
        }
        // Otherwise the card has been noticed but the dialog is not drawn yet:
        // the event is dropped.
    } else {
        menu_handle_key(ev.code, ev.value, ev.type);
        // Taken after the handler: a key launch returns when the game has
        // ended, and the idle timer starts again from then.
        idleSince = get_time_ms();
    }
}

int dispatch_input()
{
    for (int n = 0; n < INPUT_DEVICE_COUNT; n++) {
        if (inputReady[n] != 1)
            continue;
        InputEvent ev;
        if (read_input_event(n, &ev) != 0 || ev.type == EV_SYN)
            return -1;
        std::lock_guard<std::mutex> lock(uiLock);
        hand_on(ev);
    }
    return 0;
}

void input_thread(int)
{
    open_input_devices();
    for (;;) {
        if (gameRunning != 0) {
            sleep_ms(5);
            continue;
        }
        if (inputRescan != 0) {
            // Cleared first, so a device that comes during the reopening
            // causes one more.
            inputRescan = 0;
            reopen_input_devices();
        }
        if (wait_input() == 0)
            dispatch_input();
    }
}
