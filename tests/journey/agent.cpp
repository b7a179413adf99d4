// The journey agent: runs inside the emulated console and does what a person
// at the console would do, on the host's command.
//
// It talks a line protocol over the virtio-serial port named "journey.agent":
// the host sends one command per line and gets one answer line back, "OK ..."
// or "ERR ...". Byte strings travel as lower-case hex so that no byte of them
// can be mistaken for the protocol.
//
//   ping                      -> OK pong
//   pad N add                 -> OK eventK   (a gamepad made through uinput)
//   pad N remove              -> OK
//   key N CODE VALUE          -> OK          (one key event and a SYN_REPORT)
//   tap N CODE                -> OK          (press, SYN, release, SYN)
//   opens N                   -> OK COUNT    (times pad N's event node has
//                                been opened since the pad was made)
//   run HEX(command)          -> OK STATUS HEX(output)
//   capture start             -> OK          (records hw:Loopback,1,0)
//   capture stop              -> OK BYTES HEX(samples between the first and
//                                the last non-zero byte)
//   grab                      -> OK W H HEX(zlib(XRGB8888 rows))
//   keyboard start            -> OK eventK   (the PC keyboard becomes pad 1)
//
// After "keyboard start" (the window of run.sh --console) the agent takes the
// machine's keyboard for itself (EVIOCGRAB, so the launcher, which opens every
// event device, never sees it) and turns its keys into pad 1's, by the key map
// of the PC build's window (kKeyboardToPad). F3 and F4 plug and unplug pad 3
// here; the keys that only the host can act on come back to it as lines of
// their own, between the answers: "EVENT card insert", "EVENT card remove",
// "EVENT card factory", "EVENT snapshot", "EVENT quit".
//
// grab reads the framebuffer that the primary plane scans out, through the
// DRM device, as root may do beside the launcher (the master). The emulated
// virtio-gpu only copies a buffer to the host's display when a plane update
// or a dirty-framebuffer call says so, and the launcher, which draws in place
// into the buffer on screen, makes neither after its set-up: qemu's own
// screen read-back therefore shows what the buffer held at the last plane
// update, while grab shows the memory that a scanning display would show.
//
// Besides the commands it mounts the card: on the kernel's "add" message for
// mmcblk0 it mounts the card's FAT (or exFAT) file system on /sdcard, on "remove" it
// lazily unmounts it, as the console's own hot-plug scripts do.
#include <alsa/asoundlib.h>
#include <drm_fourcc.h>
#include <xf86drm.h>
#include <xf86drmMode.h>
#include <zlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/uinput.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The 14 keys of the QA key test, plus BTN_MODE so that a key outside the
// test's table can be sent too.
const int kPadKeys[] = {KEY_UP,    KEY_DOWN,  KEY_LEFT, KEY_RIGHT,  BTN_TL,  BTN_TR,  BTN_SOUTH, BTN_EAST,
                        BTN_START, BTN_NORTH, BTN_WEST, BTN_SELECT, BTN_TL2, BTN_TR2, BTN_MODE};

std::map<int, int> pads;  // pad number -> uinput descriptor
std::mutex padsLock;      // the keyboard thread uses the pads too

// Opens of each pad's event node, seen through inotify: the launcher opens
// its devices only when it (re)opens them all, so a new open tells that a
// reopening has happened even where the set of open devices looks the same.
int openWatch = -1;
std::map<int, int> watchOfPad;    // pad number -> watch descriptor
std::map<int, int> opensOfWatch;  // watch descriptor -> opens counted

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool unhex(const std::string& text, std::string& out)
{
    if (text.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string pair = text.substr(i, 2);
        long v = strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        out += static_cast<char>(v);
    }
    return true;
}

bool write_event(int fd, int type, int code, int value)
{
    input_event ev{};
    ev.type = static_cast<unsigned short>(type);
    ev.code = static_cast<unsigned short>(code);
    ev.value = value;
    return write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

// The event device that the kernel made for a uinput device, found through
// its sysfs name ("inputN" holds one "eventK" directory).
std::string event_node_of(int fd)
{
    char sysname[64] = {};
    if (ioctl(fd, UI_GET_SYSNAME(sizeof sysname - 1), sysname) < 0)
        return "";
    std::string dir = std::string("/sys/devices/virtual/input/") + sysname;
    for (int tries = 0; tries < 200; ++tries) {
        if (DIR* d = opendir(dir.c_str())) {
            std::string found;
            while (dirent* e = readdir(d))
                if (strncmp(e->d_name, "event", 5) == 0)
                    found = e->d_name;
            closedir(d);
            struct stat st;
            if (!found.empty() && stat(("/dev/input/" + found).c_str(), &st) == 0)
                return found;
        }
        usleep(10000);
    }
    return "";
}

std::string pad_add(int n)
{
    std::lock_guard<std::mutex> hold(padsLock);
    if (pads.count(n))
        return "ERR pad exists";
    int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return std::string("ERR open /dev/uinput: ") + strerror(errno);
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    for (int k : kPadKeys)
        ok = ok && ioctl(fd, UI_SET_KEYBIT, k) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1209;
    setup.id.product = static_cast<unsigned short>(0x4a00 + n);
    snprintf(setup.name, sizeof setup.name, "Journey Pad %d", n);
    ok = ok && ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        std::string err = std::string("ERR uinput: ") + strerror(errno);
        close(fd);
        return err;
    }
    pads[n] = fd;
    std::string node = event_node_of(fd);
    if (node.empty())
        return "ERR no event node";
    if (openWatch < 0)
        openWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int wd = openWatch < 0 ? -1 : inotify_add_watch(openWatch, ("/dev/input/" + node).c_str(), IN_OPEN);
    if (wd < 0)
        return std::string("ERR inotify: ") + strerror(errno);
    watchOfPad[n] = wd;
    opensOfWatch[wd] = 0;
    return "OK " + node;
}

std::string pad_opens(int n)
{
    auto it = watchOfPad.find(n);
    if (it == watchOfPad.end())
        return "ERR no such pad";
    alignas(inotify_event) char buf[4096];
    ssize_t got;
    while ((got = read(openWatch, buf, sizeof buf)) > 0)
        for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if (ev->mask & IN_OPEN)
                opensOfWatch[ev->wd]++;
        }
    return "OK " + std::to_string(opensOfWatch[it->second]);
}

std::string pad_remove(int n)
{
    std::lock_guard<std::mutex> hold(padsLock);
    auto it = pads.find(n);
    if (it == pads.end())
        return "ERR no such pad";
    ioctl(it->second, UI_DEV_DESTROY);
    close(it->second);
    pads.erase(it);
    watchOfPad.erase(n);  // the kernel drops the watch with the node
    return "OK";
}

std::string key(int n, int code, int value)
{
    std::lock_guard<std::mutex> hold(padsLock);
    auto it = pads.find(n);
    if (it == pads.end())
        return "ERR no such pad";
    if (!write_event(it->second, EV_KEY, code, value) || !write_event(it->second, EV_SYN, SYN_REPORT, 0))
        return std::string("ERR write: ") + strerror(errno);
    return "OK";
}

std::string run(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return std::string("ERR popen: ") + strerror(errno);
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, got);
    int status = pclose(p);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return "OK " + std::to_string(code) + " " + hex(out);
}

// Sound capture from the loopback card. The launcher plays into device 0 of
// snd-aloop through the "default" PCM; its samples come out of device 1.
// The capture is opened with the effects' own format first, so the plug
// layer in front of the launcher's playback has nothing to convert.
std::atomic<bool> captureOn{false};
std::thread captureThread;
std::mutex captureLock;
std::string captured;
std::string captureError;

void capture_loop(snd_pcm_t* pcm)
{
    std::vector<char> buf(4096);
    while (captureOn) {
        snd_pcm_sframes_t got = snd_pcm_readi(pcm, buf.data(), buf.size() / 2);
        if (got == -EPIPE) {
            std::lock_guard<std::mutex> hold(captureLock);
            captureError = "capture overrun";
            snd_pcm_prepare(pcm);
            continue;
        }
        if (got < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0)
                break;
            continue;
        }
        std::lock_guard<std::mutex> hold(captureLock);
        captured.append(buf.data(), static_cast<size_t>(got) * 2);
    }
    snd_pcm_close(pcm);
}

std::string capture_start()
{
    if (captureOn)
        return "ERR capture running";
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, "hw:Loopback,1,0", SND_PCM_STREAM_CAPTURE, 0);
    if (rc < 0)
        return std::string("ERR snd_pcm_open: ") + snd_strerror(rc);
    // Half a second of buffer: the agent reads continuously, so this only
    // has to cover the scheduling gaps of an emulated machine.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 44100, 0, 500000);
    if (rc < 0) {
        snd_pcm_close(pcm);
        return std::string("ERR snd_pcm_set_params: ") + snd_strerror(rc);
    }
    {
        std::lock_guard<std::mutex> hold(captureLock);
        captured.clear();
        captureError.clear();
    }
    snd_pcm_start(pcm);
    captureOn = true;
    captureThread = std::thread(capture_loop, pcm);
    return "OK";
}

std::string capture_stop()
{
    if (!captureOn)
        return "ERR capture not running";
    captureOn = false;
    captureThread.join();
    std::lock_guard<std::mutex> hold(captureLock);
    if (!captureError.empty())
        return "ERR " + captureError;
    size_t first = captured.find_first_not_of('\0');
    if (first == std::string::npos)
        return "OK " + std::to_string(captured.size()) + " ";
    size_t last = captured.find_last_not_of('\0');
    // Keep whole 16-bit samples.
    first &= ~size_t{1};
    last |= 1;
    return "OK " + std::to_string(captured.size()) + " " + hex(captured.substr(first, last - first + 1));
}

// Card mounting, driven by the same kernel messages the launcher hears: a
// FAT card, or else an exFAT one (whose names are UTF-8 by default).
void mount_card()
{
    mkdir("/sdcard", 0755);
    if (mount("/dev/mmcblk0", "/sdcard", "vfat", 0, "utf8") == 0)
        fprintf(stderr, "agent: card mounted\n");
    else if (int fat_errno = errno; mount("/dev/mmcblk0", "/sdcard", "exfat", 0, nullptr) == 0)
        fprintf(stderr, "agent: exFAT card mounted\n");
    else
        fprintf(stderr, "agent: mount /dev/mmcblk0: %s (as exFAT: %s)\n", strerror(fat_errno), strerror(errno));
}

void unmount_card()
{
    if (umount2("/sdcard", MNT_DETACH) == 0)
        fprintf(stderr, "agent: card unmounted\n");
}

void card_watch()
{
    int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "agent: uevent socket: %s\n", strerror(errno));
        return;
    }
    if (access("/dev/mmcblk0", F_OK) == 0)
        mount_card();
    char buf[8192];
    for (;;) {
        ssize_t got = recv(fd, buf, sizeof buf - 1, 0);
        if (got <= 0)
            continue;
        buf[got] = 0;
        std::string header(buf);
        // The disk itself, not its partitions (the card has none).
        if (header.size() < 8 || header.compare(header.size() - 8, 8, "/mmcblk0") != 0)
            continue;
        if (header.rfind("add@", 0) == 0)
            mount_card();
        if (header.rfind("remove@", 0) == 0)
            unmount_card();
    }
}

// The DRM device, opened once before the launcher starts and never master.
// The kernel makes the first opener master whenever no master exists, so an
// open of ours between the launcher's fb_release and its fb_init would take
// the display from it and its mode set would fail.
int drmFd = -1;

void open_drm()
{
    drmFd = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    if (drmFd < 0) {
        fprintf(stderr, "agent: open /dev/dri/card0: %s\n", strerror(errno));
        return;
    }
    drmDropMaster(drmFd);
    drmSetClientCap(drmFd, DRM_CLIENT_CAP_UNIVERSAL_PLANES, 1);
}

std::string grab()
{
    int fd = drmFd;
    if (fd < 0)
        return "ERR no DRM device";
    drmModePlaneResPtr planes = drmModeGetPlaneResources(fd);
    if (!planes)
        return "ERR no plane resources";
    uint32_t fb_id = 0;
    for (uint32_t i = 0; i < planes->count_planes && !fb_id; ++i) {
        drmModePlanePtr plane = drmModeGetPlane(fd, planes->planes[i]);
        if (!plane)
            continue;
        drmModeObjectPropertiesPtr props = drmModeObjectGetProperties(fd, plane->plane_id, DRM_MODE_OBJECT_PLANE);
        bool primary = false;
        for (uint32_t p = 0; props && p < props->count_props; ++p) {
            drmModePropertyPtr prop = drmModeGetProperty(fd, props->props[p]);
            if (prop && strcmp(prop->name, "type") == 0)
                primary = props->prop_values[p] == DRM_PLANE_TYPE_PRIMARY;
            drmModeFreeProperty(prop);
        }
        drmModeFreeObjectProperties(props);
        if (primary && plane->crtc_id)
            fb_id = plane->fb_id;
        drmModeFreePlane(plane);
    }
    drmModeFreePlaneResources(planes);
    if (!fb_id)
        return "OK 0 0 ";  // the plane is off: nothing is shown
    drmModeFBPtr fb = drmModeGetFB(fd, fb_id);
    if (!fb)
        return std::string("ERR drmModeGetFB: ") + strerror(errno);
    uint32_t w = fb->width, h = fb->height, pitch = fb->pitch, handle = fb->handle, bpp = fb->bpp;
    drmModeFreeFB(fb);
    if (!handle)
        return "ERR no handle for the framebuffer (not root?)";
    if (bpp != 32)
        return "ERR framebuffer of " + std::to_string(bpp) + " bits";
    drm_mode_map_dumb map{};
    map.handle = handle;
    if (drmIoctl(fd, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0)
        return std::string("ERR map dumb: ") + strerror(errno);
    size_t size = static_cast<size_t>(pitch) * h;
    void* mem = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(map.offset));
    if (mem == MAP_FAILED)
        return std::string("ERR mmap: ") + strerror(errno);
    std::string rows;
    rows.reserve(static_cast<size_t>(w) * 4 * h);
    for (uint32_t y = 0; y < h; ++y)
        rows.append(static_cast<const char*>(mem) + static_cast<size_t>(y) * pitch, w * 4);
    munmap(mem, size);
    drm_gem_close close_handle{};
    close_handle.handle = handle;
    drmIoctl(fd, DRM_IOCTL_GEM_CLOSE, &close_handle);
    uLongf packed_size = compressBound(rows.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                  rows.size(), 1) != Z_OK)
        return "ERR compress";
    packed.resize(packed_size);
    return "OK " + std::to_string(w) + " " + std::to_string(h) + " " + hex(packed);
}

// ---- the PC keyboard as the gamepad ---------------------------------------
// The PC build's window keys (docs/pc-build.md, sim/window.cpp), by the
// keyboard's Linux codes: qemu hands the guest the keys by their place on the
// keyboard, as a US layout names them.
struct KeyToPad {
    int key;
    int pad;
};
const KeyToPad kKeyboardToPad[] = {
    {KEY_UP, KEY_UP},    {KEY_DOWN, KEY_DOWN},   {KEY_LEFT, KEY_LEFT},    {KEY_RIGHT, KEY_RIGHT},
    {KEY_ENTER, BTN_TR}, {KEY_KPENTER, BTN_TR},  {KEY_BACKSPACE, BTN_TL}, {KEY_Z, BTN_SOUTH},
    {KEY_X, BTN_EAST},   {KEY_A, BTN_WEST},      {KEY_S, BTN_NORTH},      {KEY_Q, BTN_TL2},
    {KEY_W, BTN_TR2},    {KEY_SPACE, BTN_START}, {KEY_TAB, BTN_SELECT},   {KEY_M, BTN_MODE},
};
struct KeyToHost {
    int key;
    const char* event;
};
const KeyToHost kKeyboardToHost[] = {
    {KEY_F1, "card insert"}, {KEY_F2, "card remove"}, {KEY_F5, "card factory"},
    {KEY_F12, "snapshot"},   {KEY_ESC, "quit"},
};

int portFd = -1;
std::mutex portLock;  // answers and the keyboard's events share the port

void port_write_line(const std::string& line)
{
    std::lock_guard<std::mutex> hold(portLock);
    std::string data = line + "\n";
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = write(portFd, data.data() + off, data.size() - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        off += static_cast<size_t>(w);
    }
}

void keyboard_loop(int fd)
{
    input_event ev;
    for (;;) {
        ssize_t got = read(fd, &ev, sizeof ev);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof ev)) {
            fprintf(stderr, "agent: keyboard read: %s\n", got < 0 ? strerror(errno) : "short read");
            return;
        }
        if (ev.type != EV_KEY)
            continue;
        bool mapped = false;
        for (const KeyToPad& k : kKeyboardToPad)
            if (k.key == ev.code) {
                key(1, k.pad, ev.value);  // the value as it comes: 1 press, 0 release, 2 repeat
                mapped = true;
            }
        if (mapped || ev.value != 1)
            continue;
        if (ev.code == KEY_F3)
            pad_add(3);
        if (ev.code == KEY_F4)
            pad_remove(3);
        for (const KeyToHost& k : kKeyboardToHost)
            if (k.key == ev.code)
                port_write_line(std::string("EVENT ") + k.event);
    }
}

// The machine's keyboard: an event device with letter keys that is not one
// of our pads.
std::string keyboard_start()
{
    static bool started = false;
    if (started)
        return "ERR keyboard already started";
    DIR* d = opendir("/dev/input");
    if (!d)
        return std::string("ERR opendir /dev/input: ") + strerror(errno);
    std::string found;
    int fd = -1;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "event", 5) != 0)
            continue;
        int f = open(("/dev/input/" + std::string(e->d_name)).c_str(), O_RDONLY | O_CLOEXEC);
        if (f < 0)
            continue;
        char name[128] = {};
        unsigned long keys[KEY_MAX / (8 * sizeof(unsigned long)) + 1] = {};
        ioctl(f, EVIOCGNAME(sizeof name - 1), name);
        ioctl(f, EVIOCGBIT(EV_KEY, sizeof keys), keys);
        auto has = [&](int k) {
            return (keys[k / (8 * sizeof(unsigned long))] >> (k % (8 * sizeof(unsigned long)))) & 1;
        };
        if (strncmp(name, "Journey Pad", 11) != 0 && has(KEY_A) && has(KEY_Z)) {
            fd = f;
            found = e->d_name;
            break;
        }
        close(f);
    }
    closedir(d);
    if (fd < 0)
        return "ERR no keyboard";
    if (ioctl(fd, EVIOCGRAB, 1) != 0) {
        std::string err = std::string("ERR EVIOCGRAB: ") + strerror(errno);
        close(fd);
        return err;
    }
    started = true;
    std::thread(keyboard_loop, fd).detach();
    return "OK " + found;
}

std::string port_path()
{
    DIR* d = opendir("/sys/class/virtio-ports");
    if (!d)
        return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string namefile = std::string("/sys/class/virtio-ports/") + e->d_name + "/name";
        FILE* f = fopen(namefile.c_str(), "r");
        if (!f)
            continue;
        char name[64] = {};
        if (fgets(name, sizeof name, f) && strncmp(name, "journey.agent", 13) == 0)
            found = std::string("/dev/") + e->d_name;
        fclose(f);
    }
    closedir(d);
    return found;
}

std::string handle(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "ping")
        return "OK pong";
    if (cmd == "pad") {
        int n;
        std::string what;
        if (!(in >> n >> what))
            return "ERR usage";
        if (what == "add")
            return pad_add(n);
        if (what == "remove")
            return pad_remove(n);
        return "ERR usage";
    }
    if (cmd == "key") {
        int n, code, value;
        if (!(in >> n >> code >> value))
            return "ERR usage";
        return key(n, code, value);
    }
    if (cmd == "tap") {
        int n, code;
        if (!(in >> n >> code))
            return "ERR usage";
        std::string r = key(n, code, 1);
        return r == "OK" ? key(n, code, 0) : r;
    }
    if (cmd == "opens") {
        int n;
        if (!(in >> n))
            return "ERR usage";
        return pad_opens(n);
    }
    if (cmd == "run") {
        std::string arg, command;
        if (!(in >> arg) || !unhex(arg, command))
            return "ERR usage";
        return run(command);
    }
    if (cmd == "grab")
        return grab();
    if (cmd == "keyboard") {
        std::string what;
        in >> what;
        if (what == "start")
            return keyboard_start();
        return "ERR usage";
    }
    if (cmd == "capture") {
        std::string what;
        in >> what;
        if (what == "start")
            return capture_start();
        if (what == "stop")
            return capture_stop();
        return "ERR usage";
    }
    return "ERR unknown command";
}

}  // namespace

int main()
{
    open_drm();
    std::thread(card_watch).detach();
    std::string path;
    for (int tries = 0; tries < 500 && path.empty(); ++tries) {
        path = port_path();
        if (path.empty())
            usleep(20000);
    }
    if (path.empty()) {
        fprintf(stderr, "agent: no virtio port named journey.agent\n");
        return 1;
    }
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "agent: open %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    portFd = fd;
    fprintf(stderr, "agent: listening on %s\n", path.c_str());
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The host end is not connected yet; a virtio port reads 0 then.
            usleep(20000);
            continue;
        }
        pending.append(buf, static_cast<size_t>(got));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.empty())
                continue;
            port_write_line(handle(line));
        }
    }
}
