#include "launcher/input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "launcher/menu.h"
#include "launcher/observer.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "pages/testqa.h"
#include "platform/clock.h"
#include "platform/paths.h"

#if defined(__arm__)
// The console's kernel hands out 16-byte records (32-bit seconds and
// microseconds); a libc with 64-bit time_t must not change that.
static_assert(sizeof(struct input_event) == 16, "input_event must be 16 bytes on the console");
#endif

int inputFds[INPUT_DEVICE_COUNT] = {-1, -1, -1, -1, -1, -1};
int inputReady[INPUT_DEVICE_COUNT] = {};
std::atomic<int> inputRescan{0};
std::atomic<uint32_t> inputGames{0};
uint32_t inputGamesSeen = 0;

namespace {

// Written by input_game_started so that a game begun on the main thread ends
// the input thread's wait at once; -1 until the thread has made it.
std::atomic<int> wakeFd{-1};

// Per device, the keys that were down when its queue was last emptied, one
// bit per code (the layout EVIOCGKEY fills). Only the input thread uses it.
constexpr size_t KEY_BYTES = KEY_CNT / 8;
uint8_t heldKeys[INPUT_DEVICE_COUNT][KEY_BYTES];

void close_device(int n)
{
    close(inputFds[n]);
    inputFds[n] = -1;
    std::memset(heldKeys[n], 0, KEY_BYTES);
}

// The bit of key `code` (below KEY_CNT) in device n's table.
bool key_held(int n, unsigned code)
{
    return heldKeys[n][code / 8] & (1u << (code % 8));
}

void note_key(int n, unsigned code, bool down)
{
    const uint8_t bit = static_cast<uint8_t>(1u << (code % 8));
    uint8_t& byte = heldKeys[n][code / 8];
    byte = static_cast<uint8_t>(down ? byte | bit : byte & ~bit);
}

// A game has begun since the queues were last emptied.
bool game_began()
{
    return inputGames != inputGamesSeen;
}

}  // namespace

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
        inputFds[n] = open_input_device(sys_path(name).c_str());
    }
}

void reopen_input_devices()
{
    for (int n = 0; n < INPUT_DEVICE_COUNT; n++)
        if (inputFds[n] >= 0)
            close_device(n);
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
    int wake = wakeFd;
    if (waitable(wake)) {
        FD_SET(wake, &readable);
        if (wake > highest)
            highest = wake;
    }
    struct timeval timeout = {3, 500};
    inputWaiting = 1;
    int ready = select(highest + 1, &readable, nullptr, nullptr, &timeout);
    inputWaiting = 0;
    if (ready <= 0)
        return -1;
    if (waitable(wake) && FD_ISSET(wake, &readable)) {
        eventfd_t count;
        eventfd_read(wake, &count);
    }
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
    if (got != static_cast<ssize_t>(sizeof raw)) {
        // A device that stays readable while its reads fail (unplugged, gone
        // bad, or a writer that left half a record) would be reported by
        // every wait: it is left out until the next rescan.
        if (got >= 0 || errno != EINTR)
            close_device(n);
        return -1;
    }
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

// A key that was down when the queues were emptied acts again only once it
// has been released and pressed anew: its repeats and its release are
// dropped. A press means its release was among what was discarded.
static bool held_over_game(int n, const InputEvent& ev)
{
    if (ev.type != EV_KEY || ev.code >= KEY_CNT || !key_held(n, static_cast<unsigned>(ev.code)))
        return false;
    if (ev.value == 2)
        return true;
    note_key(n, static_cast<unsigned>(ev.code), false);
    return ev.value == 0;
}

int dispatch_input()
{
    int result = 0;
    for (int n = 0; n < INPUT_DEVICE_COUNT; n++) {
        if (inputReady[n] != 1)
            continue;
        // A game started by a key of this sweep, or by the main loop during
        // the wait: the ready bits are stale, the queues are the game's.
        if (game_began())
            return -1;
        InputEvent ev;
        if (read_input_event(n, &ev) != 0) {
            // The device is closed (or the read was interrupted); the ones
            // after it are still served.
            result = -1;
            continue;
        }
        if (ev.type == EV_SYN)
            return -1;
        std::lock_guard<std::mutex> lock(uiLock);
        // An idle launch holds the lock until its game is over: an event
        // read meanwhile is one of the game's.
        if (game_began())
            return -1;
        if (!held_over_game(n, ev))
            hand_on(ev);
    }
    return result;
}

// Reads device n's queue until it is empty, noting key presses and releases
// in heldKeys. A failed or short read closes the device. Bounded, so that a
// device that never stops sending cannot keep the thread here.
static void drain_device(int n)
{
    struct input_event batch[64];
    for (int round = 0; round < 1024 && inputFds[n] >= 0; round++) {
        struct pollfd p = {inputFds[n], POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return;
        ssize_t got = read(inputFds[n], batch, sizeof batch);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || got % static_cast<ssize_t>(sizeof batch[0]) != 0) {
            close_device(n);
            return;
        }
        for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof batch[0]); i++) {
            const struct input_event& ev = batch[i];
            if (ev.type == EV_KEY && ev.code < KEY_CNT)
                note_key(n, ev.code, ev.value != 0);
        }
    }
}

void discard_queued_input()
{
    for (int n = 0; n < INPUT_DEVICE_COUNT; n++) {
        if (inputFds[n] < 0)
            continue;
        drain_device(n);
        // An event device knows which keys are down (and drops the key events
        // it still queues, so the two agree); a FIFO answers no ioctl and the
        // discarded events have to tell.
        uint8_t down[KEY_BYTES];
        if (inputFds[n] >= 0 && ioctl(inputFds[n], EVIOCGKEY(sizeof down), down) >= 0)
            std::memcpy(heldKeys[n], down, KEY_BYTES);
    }
}

void input_game_started()
{
    inputGames++;
    int fd = wakeFd;
    if (fd >= 0)
        eventfd_write(fd, 1);
}

void input_thread(int)
{
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0)
        printf("input thread: eventfd: %s\n", std::strerror(errno));
    wakeFd = wake;
    open_input_devices();
    for (;;) {
        // Read before gameRunning: a launch sets gameRunning before it counts
        // its game, so a count that takes in a running game is always seen
        // together with gameRunning set.
        uint32_t games = inputGames;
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
        if (games != inputGamesSeen) {
            discard_queued_input();
            inputGamesSeen = games;
        }
        if (wait_input() == 0)
            dispatch_input();
    }
}
