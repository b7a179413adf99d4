#include "sim/control.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <linux/input-event-codes.h>
#include <png.h>
#include <sstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "launcher/observer.h"
#include "platform/paths.h"
#include "sim/devices.h"
#include "sim/uevent.h"
#include "sim/fake_kms.h"

namespace {

SimControlConfig config;
// The window's keys and a script may drive the devices at the same time.
std::mutex deviceLock;
// "kms fail-setup on": the display cannot come back until it is switched off.
std::atomic<bool> setupFailing{false};

// Close-on-exec (a file stream's descriptor is not): a settle reads the
// process table while the launcher may be starting a game script, which
// would inherit whatever is open at that moment.
std::string read_file(const std::string& path)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// The primary plane of the stand-in device that shows something, or any
// primary plane.
uint32_t shown_plane()
{
    uint32_t any = 0;
    for (uint32_t id = 1; id < 512; id++) {
        FakeKmsPlaneState st;
        if (!fake_kms_plane_state(id, &st))
            continue;
        if (st.fb_id != 0 && st.crtc_id != 0)
            return id;
        if (any == 0)
            any = id;
    }
    return any;
}

bool key_event(int dev, int code, int value, std::string* error)
{
    return devices_write_event(dev, EV_KEY, code, value, error) &&
           devices_write_event(dev, EV_SYN, SYN_REPORT, 0, error);
}

// Whether the launcher's monitor listens and has dealt with every hot-plug
// message the sim sent. Until it listens, a card put in would go unnoticed
// (as on the console, where the kernel's message would be lost), so a
// script's first settle waits for it. An empty socket queue is not enough:
// the monitor takes a message off the queue before it sets the flags. A plain
// network namespace (made by root) also receives the machine's own device
// messages, which are left out by the monitor's count of the kernel's. The
// handled count is read before the kernel's count, so that a message of the
// machine's own handled between the two reads can only answer "not yet".
bool uevents_handled()
{
    if (!uevent_injector_ready())
        return true;
    int listener = uevent_listener_state();
    if (listener == 0)
        return false;
    // Without the socket table nothing is counted; only the queues are left.
    if (listener < 0)
        return uevent_pending_bytes() <= 0;
    uint32_t sent = uevent_delivered_count();
    uint32_t handled = ueventsHandled;
    uint32_t fromKernel = ueventsFromKernel;
    return static_cast<int32_t>(handled - fromKernel - sent) >= 0 && uevent_pending_bytes() <= 0;
}

}  // namespace

void sim_control_configure(const SimControlConfig& c)
{
    config = c;
}

bool sim_game_script_running()
{
    std::string self = std::to_string(getpid());
    std::string a = sys_path(PATH_START_SH).c_str();
    std::string b = sys_path(PATH_START_SDCARD_SH).c_str();
    DIR* d = opendir("/proc");
    if (!d)
        return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string dir = std::string("/proc/") + e->d_name;
        std::string stat = read_file(dir + "/stat");
        // The command name in parentheses may hold blanks; the parent id is
        // the second field after its closing parenthesis.
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream f(stat.substr(close + 1));
        std::string state, ppid;
        f >> state >> ppid;
        if (ppid != self)
            continue;
        std::string cmdline = read_file(dir + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0')
                c = ' ';
        if (cmdline.find(a) != std::string::npos || cmdline.find(b) != std::string::npos) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

bool sim_settle(unsigned timeoutMs, bool throughGames, std::string* error)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    bool haveBase = false;
    uint32_t base = 0;
    while (clock::now() < deadline) {
        if (!throughGames && launcher_game_running() && sim_game_script_running())
            return true;
        // What the sim has sent is looked at first: whatever of it the
        // launcher has taken in shows in the launcher's state looked at next.
        bool delivered = devices_drained() && uevents_handled();
        LauncherRest rest;
        if (launcher_look(&rest)) {
            // While the Screen is down the launcher keeps trying to bring it back;
            // with the set-up switched to fail, those tries are all there is.
            bool rested = rest.nothingDue || (rest.screenDown && setupFailing);
            bool quiet = delivered && !rest.gameRunning && rest.inputWaiting && rested;
            uint32_t passes = rest.passes;
            if (!quiet) {
                haveBase = false;
            } else if (!haveBase) {
                haveBase = true;
                base = passes;
            } else if (passes - base >= 2) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    *error = "settle: the launcher did not come to rest within " + std::to_string(timeoutMs) + " ms";
    return false;
}

bool write_png_rgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height, std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) {
        *error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        *error = "png_create_write_struct failed";
        return false;
    }
    std::vector<png_bytep> rows(height);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        *error = "writing " + path + " failed";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    for (uint32_t y = 0; y < height; y++)
        rows[y] = const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        *error = "close " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool sim_snapshot(const std::string& path, std::string* error)
{
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    if (!fake_kms_snapshot(&rgb, &w, &h)) {
        *error = "snapshot: the display shows nothing (no active CRTC)";
        return false;
    }
    std::string full = path;
    if (!config.snapshotDir.empty() && !path.empty() && path[0] != '/')
        full = config.snapshotDir + "/" + path;
    return write_png_rgb(full, rgb.data(), w, h, error);
}

SimResult sim_run_command(const SimCommand& c, std::string* error)
{
    bool ok = true;
    std::unique_lock<std::mutex> lock(deviceLock, std::defer_lock);
    if (c.kind != SimCommandKind::Wait && c.kind != SimCommandKind::Settle)
        lock.lock();
    switch (c.kind) {
    case SimCommandKind::Skip:
        break;
    case SimCommandKind::Event:
        ok = devices_write_event(c.device, c.type, c.code, c.value, error);
        break;
    case SimCommandKind::Key:
        ok = key_event(c.device, c.code, c.value, error);
        break;
    case SimCommandKind::Tap:
        ok = key_event(c.device, c.code, 1, error) && key_event(c.device, c.code, 0, error);
        break;
    case SimCommandKind::CardInsert:
        ok = devices_card_insert(c.text, error);
        break;
    case SimCommandKind::CardRemove:
        ok = devices_card_remove(error);
        break;
    case SimCommandKind::PadAdd:
        ok = devices_pad_add(c.device, error);
        break;
    case SimCommandKind::PadRemove:
        ok = devices_pad_remove(c.device, error);
        break;
    case SimCommandKind::Uevent:
        if (uevent_injector_ready())
            ok = uevent_send(uevent_raw_message(c.text), error);
        break;
    case SimCommandKind::Wait:
        std::this_thread::sleep_for(std::chrono::milliseconds(c.ms));
        break;
    case SimCommandKind::Settle:
        // A settle that times out is reported but does not end the run: what
        // follows (a snapshot, say) still shows where the launcher stands.
        if (!sim_settle(config.settleTimeoutMs, c.on, error)) {
            std::fprintf(stderr, "launcher-sim: %s\n", error->c_str());
            error->clear();
        }
        break;
    case SimCommandKind::Snapshot:
        ok = sim_snapshot(c.text, error);
        break;
    case SimCommandKind::KmsSteal:
        fake_kms_steal_plane(shown_plane());
        break;
    case SimCommandKind::KmsFailSetup:
        fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, c.on);
        setupFailing = c.on;
        break;
    case SimCommandKind::Quit:
        return SimResult::Quit;
    }
    return ok ? SimResult::Ok : SimResult::Failed;
}

int sim_run_script(const std::string& path)
{
    auto run_line = [](const std::string& line, int number, SimCommand* parsed) {
        std::string error;
        if (!parse_script_line(line, parsed, &error)) {
            std::fprintf(stderr, "launcher-sim: script line %d: %s\n", number, error.c_str());
            return false;
        }
        return true;
    };
    auto execute = [](const SimCommand& c, int number) {
        std::string error;
        SimResult r = sim_run_command(c, &error);
        if (r == SimResult::Failed)
            std::fprintf(stderr, "launcher-sim: script line %d: %s\n", number, error.c_str());
        return r;
    };

    if (path == "-") {
        std::string line;
        for (int number = 1; std::getline(std::cin, line); number++) {
            SimCommand c;
            if (!run_line(line, number, &c))
                return 1;
            SimResult r = execute(c, number);
            if (r == SimResult::Failed)
                return 1;
            if (r == SimResult::Quit)
                return 0;
        }
        return 0;
    }

    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "launcher-sim: cannot open script %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<std::pair<int, SimCommand>> commands;
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        SimCommand c;
        if (!run_line(line, number, &c))
            return 1;
        if (c.kind != SimCommandKind::Skip)
            commands.emplace_back(number, c);
    }
    // Not left open for the game scripts that the commands start.
    in.close();
    for (const auto& [number, c] : commands) {
        SimResult r = execute(c, number);
        if (r == SimResult::Failed)
            return 1;
        if (r == SimResult::Quit)
            return 0;
    }
    return 0;
}
