// launcher_probe: launcher-sim's launcher (the same libraries: the launcher
// core on fake_kms, the sim's FIFO input devices and its
// "settle") with an observer in place of the window and the script.
// launcher_bench runs it as a process, one figure a run:
//
//   launcher_probe startup|bare|keys|browser|idle --root DIR --out FILE [--presses N] [--seed N]
//                  [--picture PATH ...]
//
// It has to be in-process because it reads the scan-out buffer while the
// launcher draws into it (startup, keys) and runs the browser page's own
// operations under the launcher's lock (browser); "bare" is the start-up's
// baseline in a process of its own (the bare decodes of the --picture
// files, with no launcher started). The figures go to FILE as
// lines "name value value ...", times in CLOCK_MONOTONIC nanoseconds; a
// failure is a line on standard error and exit status 1.
//
// What it reaches into, kept to this list: the Screen's pixels
// (display/screen.h), uiLock and curPage (launcher/state.h),
// paths_set_root (platform/paths.h), and the sim's devices, settle, hot-plug
// namespace and read-back (sim/*.h).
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

// Under callgrind (bench/README.md) each browser redraw is counted on its
// own; elsewhere the requests are a few no-op instructions.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "bench_support.h"
#include "display/screen.h"
#include "launcher/main.h"
#include "launcher/pages.h"
#include "launcher/state.h"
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
std::string run_startup()
{
    std::atomic<bool> stop{false};
    int64_t firstChange = 0, lastChange = 0;
    std::thread watcher([&] {
        prctl(PR_SET_TIMERSLACK, 1000UL);
        const uint32_t* watched = nullptr;
        std::vector<size_t> points;
        std::vector<uint32_t> last;
        while (!stop) {
            Frame f = current_frame();
            if (f.px && f.px != watched) {
                watched = f.px;
                points.clear();
                for (uint32_t y = 0; y < f.height; y += 8)
                    for (uint32_t x = 0; x < f.width; x += 8)
                        points.push_back(f.index(x, y));
                last.assign(points.size(), 0);  // a new dumb buffer is zero
            }
            if (f.px) {
                int64_t t = now_ns();
                for (size_t i = 0; i < points.size(); i++) {
                    uint32_t v = f.at(points[i]) & 0xFFFFFF;
                    if (v != last[i]) {
                        last[i] = v;
                        lastChange = t;
                        if (firstChange == 0)
                            firstChange = t;
                    }
                }
            }
            pause_briefly();
        }
    });
    start_launcher();
    settle("start-up");
    stop = true;
    watcher.join();
    check_scanout_is_screen();
    if (lastChange == 0)
        fail("start-up drew nothing");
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

// --- bare: what start-up decodes, in a process that does nothing else -------
//
// The baseline of start-up taken as a whole: this same program, exec'd and
// set up alike, decoding the pictures that start-up decodes with the bare
// libraries into fresh memory, keeping all but the last (start-up keeps the
// menu's pictures and frees the legal one). Done when the last is decoded.
std::string run_bare(const std::vector<std::string>& pictures)
{
    std::vector<std::vector<uint8_t>> kept(pictures.size());
    for (size_t i = 0; i < pictures.size(); i++) {
        int w = 0, h = 0, channels = 0;
        if (!bare_decode(pictures[i], &kept[i], &w, &h, &channels))
            fail("cannot decode " + pictures[i]);
    }
    const int64_t done = now_ns();
    kept.back() = {};
    return join("done_ns", {done});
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
            CALLGRIND_TOGGLE_COLLECT;
            page->tick();
            CALLGRIND_TOGGLE_COLLECT;
            (m.atEnd ? end : head).push_back(now_ns() - t0);
            CALLGRIND_DUMP_STATS_AT(m.atEnd ? "browser tick, selection on the last page"
                                            : "browser tick, selection on the first page");
        }
    return join("head_ns", head) + join("end_ns", end);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        fail(
            "usage: launcher_probe startup|bare|keys|browser|idle --root DIR --out FILE [--presses N] [--seed N] "
            "[--picture PATH ...]");
    std::string mode = argv[1], root, out;
    int presses = 300;
    unsigned seed = 1;
    std::vector<std::string> pictures;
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
        else if (opt == "--picture")
            pictures.push_back(argv[i + 1]);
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
    if (mode == "startup")
        figures = run_startup();
    else if (mode == "bare" && !pictures.empty())
        figures = run_bare(pictures);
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
