// launcher_probe: launcher-sim's launcher (the same libraries: the launcher
// core on fake_kms, the sim's FIFO input devices and its
// "settle") with an observer in place of the window and the script.
// launcher_bench runs it as a process, one figure a run:
//
//   launcher_probe startup|keys|browser|count|idle --root DIR --out FILE [--presses N] [--seed N]
//                  [--frame-out FILE] [--frame FILE] [--card DIR]
//
// It has to be in-process because it reads the scan-out buffer while the
// launcher draws into it (startup, keys) and runs the launcher's own
// operations under the launcher's lock (browser, count). The figures go to
// FILE as lines "name value value ...", times in CLOCK_MONOTONIC
// nanoseconds; a failure is a line on standard error and exit status 1.
//
// Under an instruction counter (count_marks.h): "startup --frame FILE",
// counted from the process's first instruction with the probe's own threads
// left out, ends its figure "startup" when the Screen shows the frame that
// an earlier "startup --frame-out FILE" saved; "count", collecting in no
// thread but around each operation it runs, gives one figure for each
// (menu moves, effects, folder scans, browser moves and pages).
//
// What it reaches into, kept to this list: the Screen's pixels
// (display/screen.h), uiLock and curPage (launcher/state.h), main_loop_pass
// and menu_handle_key (launcher/main.h, launcher/menu.h), the effect player
// (audio/sound.h), the folder scan (pages/game_tree.h), paths_set_root and
// sys_path (platform/paths.h), and the sim's devices, settle, hot-plug
// namespace and read-back (sim/*.h).
#include <dirent.h>
#include <linux/input-event-codes.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound.h"
#include "bench_support.h"
#include "count_marks.h"
#include "display/screen.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "pages/game_tree.h"
#include "platform/paths.h"
#include "sim/control.h"
#include "sim/devices.h"
#include "sim/platform_sim.h"
#include "sim/uevent.h"
#include "sim/fake_kms.h"

namespace {

constexpr unsigned kSettleMs = 300000;  // a 100,000-entry scan takes seconds on a busy machine

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "launcher_probe: %s\n", why.c_str());
    std::fflush(stdout);
    _exit(1);
}

// The scan-out as the launcher last described it. The main thread writes the
// Screen record while the observer reads it, so each field is loaded on its
// own, atomically.
struct Frame {
    const uint32_t* px = nullptr;
    uint32_t width = 0, height = 0, step = 0;
    uint32_t at(size_t i) const { return __atomic_load_n(px + i, __ATOMIC_RELAXED); }
    size_t index(uint32_t x, uint32_t y) const { return size_t(y) * step + x; }
};

Frame current_frame()
{
    Screen* s = fb_get_screen();
    Frame f;
    f.px = __atomic_load_n(&s->pixels, __ATOMIC_ACQUIRE);
    f.width = __atomic_load_n(&s->width, __ATOMIC_RELAXED);
    f.height = __atomic_load_n(&s->height, __ATOMIC_RELAXED);
    f.step = __atomic_load_n(&s->fix.line_length, __ATOMIC_RELAXED) / 4;
    if (!f.px || f.width == 0 || f.height == 0 || f.step < f.width)
        f.px = nullptr;
    return f;
}

std::vector<uint32_t> copy_frame(const Frame& f)
{
    std::vector<uint32_t> out(size_t(f.width) * f.height);
    for (uint32_t y = 0; y < f.height; y++)
        for (uint32_t x = 0; x < f.width; x++)
            out[size_t(y) * f.width + x] = f.at(f.index(x, y)) & 0xFFFFFF;
    return out;
}

// The Screen's pixels are what the display shows (the single scanned-out
// buffer); if a later design draws elsewhere, this probe must read the
// display instead, and says so rather than measure the wrong buffer.
void check_scanout_is_screen()
{
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    Frame f = current_frame();
    if (!f.px || !fake_kms_snapshot(&rgb, &w, &h))
        fail("no picture on the display to compare with");
    if (w != f.width || h != f.height)
        fail("the display's mode is not the Screen's size; the probe reads the Screen");
    std::vector<uint32_t> screen = copy_frame(f);
    for (size_t i = 0; i < screen.size(); i++) {
        uint32_t shown = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        if (shown != screen[i])
            fail("the Screen's pixels are not what the display shows; the probe needs another read-back");
    }
}

// launcher_main on a thread of its own, as in launcher-sim; it returns only
// when the display cannot be brought up.
void start_launcher()
{
    std::thread([] {
        launcher_main();
        fail("the launcher could not bring the display up");
    }).detach();
}

void settle(const char* what)
{
    std::string error;
    if (!sim_settle(kSettleMs, false, &error))
        fail(std::string(what) + ": " + error);
}

void key(int code, int value)
{
    std::string error;
    if (!devices_write_event(0, EV_KEY, code, value, &error) || !devices_write_event(0, EV_SYN, SYN_REPORT, 0, &error))
        fail("writing a key event: " + error);
}

void tap_and_settle(int code, const char* what)
{
    key(code, 1);
    key(code, 0);
    settle(what);
}

std::string join(const char* name, const std::vector<int64_t>& values)
{
    std::string line = name;
    for (int64_t v : values)
        line += " " + std::to_string(v);
    return line + "\n";
}

// The observer looks every 20 us and sleeps in between. It must not spin:
// the thread it wakes (the input thread, by the write of an event) may be
// placed on its processor and would then wait for its time slice.
void pause_briefly()
{
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// --- startup: exec to the first complete menu frame -------------------------
//
// A grid of the Screen's pixels is watched from the first moment the Screen
// exists; once the launcher has come to rest, the frame is complete at the
// last change of any watched pixel (the menu is the last thing start-up
// draws). The legal picture's time is the first change of any of them.
//
// The measuring keeps out of the way of what it measures: the legal picture
// stays for 3 s, during which the watcher sleeps, and the settle that tells
// that the launcher has come to rest (and that polls while it waits) begins
// only once the menu has been drawn and the grid has stayed the same for a
// while. With `reference` (a frame saved by --frame-out), the figure of the
// instruction counter ends at the moment the Screen shows it. The PC
// build's own set-up before it (from main's entry) is given as "setup_ns",
// for the harness to take off.
constexpr int64_t kLegalSleepNs = 2900000000;  // of the launcher's 3000 ms
constexpr int64_t kQuietNs = 200000000;

std::string run_startup(const std::string& frameOut, const std::vector<uint32_t>& reference)
{
    std::atomic<bool> stop{false};
    std::atomic<int64_t> firstChange{0}, lastChange{0};
    std::thread watcher([&] {
        count_toggle();
        prctl(PR_SET_TIMERSLACK, 1000UL);
        const uint32_t* watched = nullptr;
        std::vector<size_t> points;
        std::vector<uint32_t> last, wanted;
        bool matched = reference.empty(), slept = false;
        while (!stop) {
            Frame f = current_frame();
            if (f.px && f.px != watched) {
                watched = f.px;
                points.clear();
                for (uint32_t y = 0; y < f.height; y += 8)
                    for (uint32_t x = 0; x < f.width; x += 8)
                        points.push_back(f.index(x, y));
                last.assign(points.size(), 0);  // a new dumb buffer is zero
                wanted.clear();
                if (reference.size() == size_t(f.width) * f.height)
                    for (size_t p : points)
                        wanted.push_back(reference[(p / f.step) * f.width + p % f.step]);
            }
            bool changed = false;
            if (f.px) {
                int64_t t = now_ns();
                for (size_t i = 0; i < points.size(); i++) {
                    uint32_t v = f.at(points[i]) & 0xFFFFFF;
                    if (v != last[i]) {
                        last[i] = v;
                        lastChange = t;
                        changed = true;
                        if (firstChange == 0)
                            firstChange = t;
                    }
                }
            }
            if (changed && !matched && last == wanted && copy_frame(f) == reference) {
                matched = true;
                count_dump("startup");
            }
            if (firstChange != 0 && !slept) {
                slept = true;
                std::this_thread::sleep_for(std::chrono::nanoseconds(kLegalSleepNs));
            }
            pause_briefly();
        }
        if (!matched)
            fail("start-up never showed the reference frame");
    });
    const int64_t started = now_ns();
    start_launcher();
    // The menu's changes are those the watcher sees after its sleep.
    while (firstChange == 0 || lastChange < firstChange + kLegalSleepNs || now_ns() - lastChange < kQuietNs) {
        if (now_ns() - started > int64_t(kSettleMs) * 1000000)
            fail("start-up: no menu on the screen within " + std::to_string(kSettleMs) + " ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle("start-up");
    stop = true;
    watcher.join();
    check_scanout_is_screen();
    if (lastChange == 0)
        fail("start-up drew nothing");
    if (!frameOut.empty()) {
        std::vector<uint32_t> frame = copy_frame(current_frame());
        std::ofstream out(frameOut, std::ios::binary);
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size() * 4));
        if (!out)
            fail("cannot write " + frameOut);
    }
    return join("legal_ns", {firstChange}) + join("menu_ns", {lastChange});
}

// Whether pixel p (an index into a packed frame of the Screen's width)
// shows its value in `frame`.
bool shows(const Frame& f, const std::vector<uint32_t>& frame, size_t p)
{
    return (f.at(f.index(uint32_t(p % f.width), uint32_t(p / f.width))) & 0xFFFFFF) == frame[p];
}

// Looks until done() holds; the time then.
template <typename Done>
int64_t wait_until(Done done, int64_t since)
{
    while (!done()) {
        if (now_ns() - since > 2000000000)
            fail("a menu move did not reach the screen within 2 s");
        pause_briefly();
    }
    return now_ns();
}

// --- keys: key press to changed pixels ---------------------------------------
//
// KEY_RIGHT walks row 0 of the menu (games 0, 1, 2, 0, ...). The frames of
// the three highlights are taken once after a settle; a press is on screen
// when every pixel that differs between the old and the new frame (a sample
// of them, always with the last one) shows the new value. Each press comes
// after a random pause, so that it falls at a random phase of the main loop.
//
// The baseline, interleaved with the presses: a bare loop that sleeps 5 ms a
// pass and "draws" (bumps a word) on the pass after a flag is set.
std::string run_keys(int presses, unsigned seed)
{
    start_launcher();
    settle("start-up");
    check_scanout_is_screen();
    std::vector<std::vector<uint32_t>> refs;
    refs.push_back(copy_frame(current_frame()));
    for (int g = 1; g <= 3; g++) {
        tap_and_settle(KEY_RIGHT, "a menu move");
        refs.push_back(copy_frame(current_frame()));
    }
    if (refs[3] != refs[0] || refs[1] == refs[0] || refs[2] == refs[1])
        fail("KEY_RIGHT does not walk the menu's first row as expected");
    refs.pop_back();

    const Frame f = current_frame();
    std::vector<std::vector<size_t>> changed(3);  // pixels that a move from g to g + 1 changes
    for (int g = 0; g < 3; g++) {
        std::vector<size_t> all;
        for (size_t i = 0; i < refs[g].size(); i++)
            if (refs[g][i] != refs[(g + 1) % 3][i])
                all.push_back(i);
        size_t stride = all.size() / 4096 + 1;
        for (size_t i = 0; i < all.size(); i += stride)
            changed[g].push_back(all[i]);
        if (!all.empty() && changed[g].back() != all.back())
            changed[g].push_back(all.back());
    }

    // The bare loop outlives this function (the process ends with _exit).
    static std::atomic<int> bareWanted{0};
    static std::atomic<uint32_t> bareDrawn{0};
    std::thread([] {
        for (;;) {
            if (bareWanted.exchange(0))
                bareDrawn++;
            usleep(5000);
        }
    }).detach();

    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pause(0, 9999);  // microseconds: two main-loop periods
    std::vector<int64_t> keyNs, firstNs, bareNs;
    int g = 0;
    for (int i = 0; i < presses; i++) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
        const int64_t t0 = now_ns();
        key(KEY_RIGHT, 1);
        const std::vector<size_t>& points = changed[g];
        const std::vector<uint32_t>&from = refs[g], &to = refs[(g + 1) % 3];
        firstNs.push_back(
            wait_until(
                [&] { return std::any_of(points.begin(), points.end(), [&](size_t p) { return !shows(f, from, p); }); },
                t0) -
            t0);
        size_t done = 0;  // the pixels before this one show the new frame
        keyNs.push_back(wait_until(
                            [&] {
                                while (done < points.size() && shows(f, to, points[done]))
                                    done++;
                                return done == points.size();
                            },
                            t0) -
                        t0);
        key(KEY_RIGHT, 0);
        settle("after a menu move");
        g = (g + 1) % 3;

        std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
        const uint32_t before = bareDrawn;
        const int64_t b0 = now_ns();
        bareWanted = 1;
        while (bareDrawn == before)
            pause_briefly();
        bareNs.push_back(now_ns() - b0);
    }
    return join("key_ns", keyNs) + join("first_ns", firstNs) + join("bare_ns", bareNs);
}

// --- browser: one page redraw, at the head and at the end of the list --------
//
// The card is in at start-up, so the storage dialog comes first; "Micro SD
// Card" opens the browser on the card's game folder. The page's own
// handle_key and tick then run here, under uiLock as the input thread and
// the main loop run them, and the tick (the redraw) is timed. The moves
// cycle 0 -> 1 -> 0 -> N-1 -> N-2 -> N-1 -> 0: three redraws of the first
// page and three of the last one a cycle.
std::string run_browser(int cycles)
{
    start_launcher();
    settle("start-up with the card");
    tap_and_settle(KEY_RIGHT, "the storage dialog");
    tap_and_settle(BTN_TR, "entering the browser");
    const Page* page = curPage.load();
    if (!page || std::strcmp(page->name, "browser") != 0)
        fail("the browser page did not open");

    const struct {
        int code;
        bool atEnd;  // where the selection is after the key
    } moves[] = {{KEY_DOWN, false}, {KEY_UP, false},  {KEY_UP, true},
                 {KEY_UP, true},    {KEY_DOWN, true}, {KEY_DOWN, false}};
    std::vector<int64_t> head, end;
    for (int c = 0; c < cycles; c++)
        for (const auto& m : moves) {
            std::lock_guard<std::mutex> lock(uiLock);
            page->handle_key(m.code, 1);
            int64_t t0 = now_ns();
            count_toggle();
            page->tick();
            count_toggle();
            (m.atEnd ? end : head).push_back(now_ns() - t0);
            count_dump(m.atEnd ? "browser tick, selection on the last page"
                                            : "browser tick, selection on the first page");
        }
    return join("head_ns", head) + join("end_ns", end);
}

// --- count: the operations behind a key, one figure each -------------------
//
// Run with no thread collecting (callgrind --collect-atstart=no): each
// operation runs here under uiLock, as the input thread and the main loop
// run it, with this thread collecting around it, so that each figure holds
// that operation's instructions and nothing else. Three of each, in the
// order of the list written to FILE ("figures NAME ..."):
//   menu_move    KEY_RIGHT pressed and released on the menu (with its effect)
//                and the main-loop pass that redraws
//   effect       sound_load_effect and sound_play of the move effect
//   folder_scan  dir_node_open of the card's game folder (of `cardDir`)
//   bare_scan    opendir and readdir of the same folder, the names copied
//   browser_move KEY_DOWN in the browser within its first page, and the tick
//   browser_page KEY_RIGHT (the next page) in the browser, and the tick
// The card (`cardDir`, a directory of the root) goes in after the menu's
// figures; "Micro SD Card" opens the browser on its game folder.
std::vector<std::string> countOrder;

template <typename Op>
void counted(const char* name, Op op)
{
    std::lock_guard<std::mutex> lock(uiLock);
    count_toggle();
    op();
    count_toggle();
    count_dump(name);
    countOrder.push_back(name);
}

std::string run_count(const std::string& cardDir)
{
    start_launcher();
    settle("start-up");
    for (int i = 0; i < 3; i++)
        counted("menu_move", [] {
            menu_handle_key(KEY_RIGHT, 1, EV_KEY);
            menu_handle_key(KEY_RIGHT, 0, EV_KEY);
            main_loop_pass(get_time_ms());
        });
    settle("after the menu moves");
    for (int i = 0; i < 3; i++)
        counted("effect", [] {
            sound_load_effect(SOUND_MOVE);
            sound_play();
        });
    const std::string folder = paths_root() + "/" + cardDir + "/game";
    for (int i = 0; i < 3; i++) {
        DirNode* level = nullptr;
        counted("folder_scan", [&] { level = dir_node_open(folder); });
        if (!level || level->count == 0)
            fail("the scan of " + folder + " found nothing");
        dir_tree_free(level);
    }
    for (int i = 0; i < 3; i++) {
        std::vector<std::string> names;
        counted("bare_scan", [&] {
            if (DIR* d = opendir(folder.c_str())) {
                while (struct dirent* e = readdir(d))
                    names.emplace_back(e->d_name);
                closedir(d);
            }
        });
        if (names.size() < 3)
            fail("the bare scan of " + folder + " found nothing");
    }
    std::string why;
    if (!devices_card_insert(cardDir, &why))
        fail(why);
    settle("the card put in");
    tap_and_settle(KEY_RIGHT, "the storage dialog");
    tap_and_settle(BTN_TR, "entering the browser");
    const Page* page = curPage.load();
    if (!page || std::strcmp(page->name, "browser") != 0)
        fail("the browser page did not open");
    for (int i = 0; i < 3; i++)
        counted("browser_move", [page] {
            page->handle_key(KEY_DOWN, 1);
            page->tick();
        });
    for (int i = 0; i < 3; i++)
        counted("browser_page", [page] {
            page->handle_key(KEY_RIGHT, 1);
            page->tick();
        });
    std::string order = "figures";
    for (const std::string& n : countOrder)
        order += " " + n;
    return order + "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const int64_t entered = now_ns();
    if (argc < 2)
        fail(
            "usage: launcher_probe startup|keys|browser|count|idle --root DIR --out FILE [--presses N] [--seed N] "
            "[--frame-out FILE] [--frame FILE] [--card DIR]");
    std::string mode = argv[1], root, out, frameOut, frame, card = ".card";
    int presses = 300;
    unsigned seed = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--root")
            root = argv[i + 1];
        else if (opt == "--out")
            out = argv[i + 1];
        else if (opt == "--presses")
            presses = std::atoi(argv[i + 1]);
        else if (opt == "--seed")
            seed = unsigned(std::strtoul(argv[i + 1], nullptr, 10));
        else if (opt == "--frame-out")
            frameOut = argv[i + 1];
        else if (opt == "--frame")
            frame = argv[i + 1];
        else if (opt == "--card")
            card = argv[i + 1];
        else
            fail("unknown option " + opt);
    }
    if (out.empty())
        fail("--out FILE is required");
    if (mode == "idle") {
        // A process of the same libraries that has done nothing: the floor
        // of what any launcher process holds.
        std::ofstream(out) << "ready\n";
        for (;;)
            pause();
    }
    if (root.empty())
        fail("--root DIR is required");
    // Counted from the first instruction, start-up leaves out this thread's
    // work from here on: the PC build's set-up below, the settle, the figures.
    if (mode == "startup")
        count_toggle();

    // As launcher-sim sets itself up: hot-plug messages in a namespace of
    // our own, every fixed path under the root, the FIFO devices.
    std::string why;
    bool hotplug = sim_enter_private_netns(&why) && uevent_injector_open(&why);
    devices_set_hotplug(hotplug);
    sim_platform_trust_port(uevent_injector_port());
    char* real = realpath(root.c_str(), nullptr);
    if (!real)
        fail("root " + root + ": " + std::strerror(errno));
    if (paths_set_root(real) != 0)
        fail("root " + root + ": too long");
    std::free(real);
    // The device publishes its node under the root, where the display code
    // opens it as the console opens /dev/dri/card0.
    fake_kms_configure(fake_kms_default_topology());
    if (!devices_init(&why))
        fail(why);

    // The observer's short sleeps are taken as asked (the default slack is 50 us).
    prctl(PR_SET_TIMERSLACK, 1000UL);
    std::string figures;
    std::vector<uint32_t> reference;
    if (!frame.empty()) {
        const std::string bytes = read_text(frame);
        if (bytes.empty() || bytes.size() % 4 != 0)
            fail("no frame in " + frame);
        reference.resize(bytes.size() / 4);
        std::memcpy(reference.data(), bytes.data(), bytes.size());
    }
    if (mode == "startup") {
        figures = join("setup_ns", {now_ns() - entered});
        figures += run_startup(frameOut, reference);
    } else if (mode == "count")
        figures = run_count(card);
    else if (mode == "keys")
        figures = run_keys(presses, seed);
    else if (mode == "browser")
        figures = run_browser(presses / 6 + 1);
    else
        fail("unknown mode " + mode);
    std::ofstream file(out);
    file << figures;
    file.close();
    if (!file)
        fail("cannot write " + out);
    std::fflush(stdout);
    _exit(0);
}
