/*
 * Plays the launcher's input devices and card with files under the root: a FIFO for each event
 * device, and for the card a directory renamed into place plus an ordinary file as its block
 * device. devices_init() opens the FIFOs, devices_write_event() feeds them and devices_drained()
 * tells whether they have been read empty. Plugging and unplugging change the files first and send
 * the hot-plug message last, so that a launcher woken by the message finds the new state.
 */
#include "sim/devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/paths.h"
#include "sim/uevent.h"

namespace {

// The write end of each event device's FIFO, by device number; -1 means not plugged in.
int writeFds[6] = {-1, -1, -1, -1, -1, -1};
// Kept after a removal, so that the "remove" message carries the same number as the "add" before
// it.
int inputNumber[6] = {0, 0, 0, 0, 0, 0};
// Grows with every FIFO opened and is never reused: a pad plugged in as 6, pulled out and put back
// comes back as 7 if nothing else was opened between.
int nextInputNumber = 5;
bool hotplug = false;
// Where a removed card's directory goes back to, relative to the root. The starting value serves a
// card that was already in when the sim started.
std::string cardSource = ".card";

std::string errtext(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

std::string event_path(int n)
{
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, PATH_INPUT_DEV_FMT, n);
    return sys_path(fixed).c_str();
}

// mkdir -p of the directory part of `path`.
bool make_parent_dirs(const std::string& path, std::string* error)
{
    // The search starts behind the leading slash, and the last part is never created:
    // "/r/dev/event0" makes "/r" and "/r/dev". Directories that exist already are accepted.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = errtext("mkdir " + dir);
            return false;
        }
    }
    return true;
}

bool is_fifo(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool open_fifo(int n, std::string* error)
{
    std::string path = event_path(n);
    // A FIFO left in the tree is used again; any other file of that name makes mkfifo() fail.
    if (!is_fifo(path)) {
        if (!make_parent_dirs(path, error))
            return false;
        if (mkfifo(path.c_str(), 0660) != 0) {
            *error = errtext("mkfifo " + path);
            return false;
        }
    }
    // Read-write: the open does not wait for a reader, and the launcher's
    // blocking read-only open does not wait for a writer.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errtext("open " + path);
        return false;
    }
    writeFds[n] = fd;
    inputNumber[n] = nextInputNumber++;
    return true;
}

void send_message(const std::string& message)
{
    // A message that cannot be sent is only reported, since the change to the files has already
    // been made.
    if (!hotplug)
        return;
    std::string why;
    if (!uevent_send(message, &why))
        std::fprintf(stderr, "launcher-sim: hot-plug message not sent: %s\n", why.c_str());
}

}  // namespace

void devices_set_hotplug(bool on)
{
    hotplug = on;
}

bool devices_init(std::string* error)
{
    for (int n = 0; n < 6; n++) {
        if (writeFds[n] >= 0)
            continue;
        // Device 0 is created when missing; devices 1 to 5 count as plugged in at the start only
        // if their FIFO is already in the tree.
        if ((n == 0 || is_fifo(event_path(n))) && !open_fifo(n, error))
            return false;
    }
    return true;
}

bool devices_write_event(int dev, int type, int code, int value, std::string* error)
{
    if (dev < 0 || dev > 5 || writeFds[dev] < 0) {
        *error = "event device " + std::to_string(dev) + " is not plugged in";
        return false;
    }
    struct input_event ev {};
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    ev.input_event_sec = tv.tv_sec;
    ev.input_event_usec = tv.tv_usec;
    ev.type = static_cast<uint16_t>(type);
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    // The FIFO is non-blocking only so that a launcher that has stopped
    // reading cannot hang the sim for ever; a full FIFO is waited out briefly.
    const char* p = reinterpret_cast<const char*>(&ev);
    size_t left = sizeof ev;
    // With a pause of 1 ms after each refusal, a full FIFO is given about 5 seconds before the
    // write fails.
    for (int tries = 0; left > 0; tries++) {
        ssize_t n = write(writeFds[dev], p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN && tries < 5000) {
            usleep(1000);
        } else {
            *error = errtext("write " + event_path(dev));
            return false;
        }
    }
    return true;
}

bool devices_drained()
{
    // The descriptors are open for reading too, so FIONREAD on them gives the bytes that the
    // launcher has not read yet. Empty slots are passed over.
    for (int fd : writeFds) {
        int pending = 0;
        if (fd >= 0 && ioctl(fd, FIONREAD, &pending) == 0 && pending > 0)
            return false;
    }
    return true;
}

bool devices_pad_add(int n, std::string* error)
{
    // The number indexes the arrays directly, so callers must keep it within 0 to 5.
    if (writeFds[n] >= 0) {
        *error = "event device " + std::to_string(n) + " is already plugged in";
        return false;
    }
    if (!open_fifo(n, error))
        return false;
    send_message(uevent_pad_message("add", n, inputNumber[n], uevent_next_seqnum()));
    return true;
}

bool devices_pad_remove(int n, std::string* error)
{
    if (writeFds[n] < 0) {
        *error = "event device " + std::to_string(n) + " is not plugged in";
        return false;
    }
    // The name goes first, so that the device can no longer be opened; closing the last write end
    // then gives a reader end of file.
    unlink(event_path(n).c_str());
    close(writeFds[n]);
    writeFds[n] = -1;
    send_message(uevent_pad_message("remove", n, inputNumber[n], uevent_next_seqnum()));
    return true;
}

bool devices_card_insert(const std::string& dir, std::string* error)
{
    std::string sdcard = sys_path(PATH_SDCARD).c_str();
    std::string source = paths_root() + "/" + dir;
    struct stat st;
    if (lstat(sdcard.c_str(), &st) == 0) {
        *error = "a card is in already (" + sdcard + " exists)";
        return false;
    }
    // A rename makes the whole card appear in one step, but needs both names on the same file
    // system.
    if (rename(source.c_str(), sdcard.c_str()) != 0) {
        *error = errtext("rename " + source + " to " + sdcard);
        return false;
    }
    // Remembered only once the rename has worked, so a failed insert does not change where a card
    // goes back to.
    cardSource = dir;
    std::string block = sys_path(PATH_SD_BLOCK_DEV).c_str();
    if (!make_parent_dirs(block, error))
        return false;
    int fd = open(block.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) {
        *error = errtext("create " + block);
        return false;
    }
    close(fd);
    send_message(uevent_card_message("add", uevent_next_seqnum()));
    return true;
}

bool devices_card_remove(std::string* error)
{
    std::string sdcard = sys_path(PATH_SDCARD).c_str();
    std::string block = sys_path(PATH_SD_BLOCK_DEV).c_str();
    std::string back = paths_root() + "/" + cardSource;
    struct stat st;
    // Either the directory or the block file is enough to count as a card, so one that is only
    // half there can still be taken out.
    if (lstat(sdcard.c_str(), &st) != 0 && lstat(block.c_str(), &st) != 0) {
        *error = "no card is in";
        return false;
    }
    // The result is not looked at because the block file may be absent.
    unlink(block.c_str());
    if (lstat(sdcard.c_str(), &st) == 0 && rename(sdcard.c_str(), back.c_str()) != 0) {
        *error = errtext("rename " + sdcard + " to " + back);
        return false;
    }
    send_message(uevent_card_message("remove", uevent_next_seqnum()));
    return true;
}
