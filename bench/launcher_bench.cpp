// launcher_bench: the launcher's budget figures, each as a ratio to a bare
// baseline measured in the same run (the machine is shared and noisy, so no
// figure is compared across runs). bench/README.md says how to run it and what
// each figure and baseline is.
//
// Each figure is one section function below; --only NAME runs some of them.
// The launcher is driven from outside wherever that is enough: launcher-sim
// as a process with a script (memory, idle CPU), or launcher_probe, which is
// launcher-sim's launcher with an in-process observer (start-up, key presses,
// browser page). Only decode and blend call library code in this process.
#include <fcntl.h>
#include <malloc.h>
#include <pixman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "graphics/blend.h"
#include "graphics/image_decode.h"
#include "graphics/support.h"
#include "graphics/surface.h"

#ifndef BENCH_DEMO_ROOT
#define BENCH_DEMO_ROOT ""
#endif
#ifndef BENCH_LAUNCHER_SIM
#define BENCH_LAUNCHER_SIM ""
#endif
#ifndef BENCH_PROBE
#define BENCH_PROBE ""
#endif
#ifndef BENCH_SOURCE_DIR
#define BENCH_SOURCE_DIR "."
#endif
#ifndef BENCH_BARE_STARTUP
#define BENCH_BARE_STARTUP ""
#endif

namespace {

// The console's fixed paths that the harness puts files at, under a root.
constexpr const char* kImages = "/usr/local/share/minigui/res/images/";
constexpr const char* kFont = "/usr/local/share/minigui/res/font/18x32.png";
constexpr const char* kLogo = "/usr/local/share/minigui/res/images/logo.mp4";
constexpr const char* kGameScripts[] = {"/data/start.sh", "/data/start_sdcard.sh"};

struct Options {
    std::vector<std::string> only;
    std::string work;
    bool keep = false;
    int presses = 300;
    int idleSeconds = 10;
    int startupRuns = 5;
    int cardFiles = 10000;
    int browserFiles = 100000;
    unsigned seed = 1;
    std::string demoRoot = BENCH_DEMO_ROOT, sim = BENCH_LAUNCHER_SIM, probe = BENCH_PROBE,
                bareStartup = BENCH_BARE_STARTUP;
    std::string valgrind = "/usr/bin/valgrind";
    std::string consoleBuild = BENCH_SOURCE_DIR "/build/armhf", qemu = "/usr/bin/qemu-arm-static";
    std::string counter = BENCH_SOURCE_DIR "/tools/count_insns.py";
};

Options opt;

// One line of the closing table. Values are in the unit named; the ratio is
// measured / baseline.
struct Row {
    std::string figure;
    double measured, baseline;
    std::string unit, target;
};
std::vector<Row> rows;
std::vector<std::string> failures;

void add_row(const std::string& figure, double measured, double baseline, const std::string& unit,
             const std::string& target = "")
{
    rows.push_back({figure, measured, baseline, unit, target});
}

bool failed(const std::string& why)
{
    std::fprintf(stderr, "launcher_bench: %s\n", why.c_str());
    failures.push_back(why);
    return false;
}

constexpr double MiB = 1024 * 1024, MS = 1e6;  // bytes, nanoseconds

// --- roots ---------------------------------------------------------------------

// A copy of the demo root that the build makes (the resource set, the front
// end's files), without the logo video, and with game scripts that say they
// run on a FIFO and then wait until the harness lets them go, so that the
// launcher's figures can be read while a game runs.
struct Root {
    std::string base, dir;
    std::string gameFifo, releaseFifo;
    int gameFd = -1;  // read side of gameFifo, held open for the section
    ~Root()
    {
        if (gameFd >= 0)
            close(gameFd);
    }
    std::string path(const std::string& fixed) const { return dir + fixed; }
    std::string image(const char* name) const { return dir + kImages + name; }
};

bool make_root(const std::string& name, Root* r)
{
    r->base = opt.work + "/" + name;
    r->dir = r->base + "/root";
    remove_tree(r->base);  // what an earlier run left in --work DIR
    if (!make_dirs(r->base) || !copy_tree(opt.demoRoot, r->dir))
        return failed("cannot copy the demo root " + opt.demoRoot + " (built by the demo-root target)");
    unlink(r->path(kLogo).c_str());
    r->gameFifo = r->base + "/game.fifo";
    r->releaseFifo = r->base + "/release.fifo";
    for (const std::string& f : {r->gameFifo, r->releaseFifo})
        if (mkfifo(f.c_str(), 0600) != 0)
            return failed("mkfifo " + f + ": " + std::strerror(errno));
    r->gameFd = open(r->gameFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (r->gameFd < 0)
        return failed("open " + r->gameFifo + ": " + std::strerror(errno));
    const std::string script =
        "#!/bin/sh\n"
        "# The benchmark's game: says that it runs, then waits to be let go.\n"
        "printf '%s\\n' \"$0 $*\" > '" +
        r->gameFifo +
        "'\n"
        "read -r _ < '" +
        r->releaseFifo + "'\n";
    for (const char* s : kGameScripts)
        if (!write_text(r->path(s), script, 0755))
            return failed("cannot write the game scripts");
    return true;
}

// Waits until a game script says that it runs; its line in `said`. False
// after the time-out, or when the launcher ended first (`pid` is then reaped
// and set to -1).
bool wait_game(Root& r, pid_t* pid, int timeoutMs, std::string* said)
{
    std::string line;
    int64_t deadline = now_ns() + int64_t(timeoutMs) * 1000000;
    while (now_ns() < deadline) {
        if (exit_status(*pid) >= 0) {
            *pid = -1;
            return false;
        }
        char c;
        ssize_t n = read(r.gameFd, &c, 1);
        if (n == 1 && c == '\n') {
            *said = line;
            return true;
        }
        if (n == 1)
            line += c;
        else
            usleep(1000);
    }
    return false;
}

bool release_game(Root& r)
{
    // The script opens the FIFO for reading right after it has spoken.
    for (int i = 0; i < 5000; i++) {
        int fd = open(r.releaseFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            bool ok = write(fd, "go\n", 3) == 3;
            close(fd);
            return ok;
        }
        usleep(1000);
    }
    return failed("the game script never waited to be let go");
}

std::string tail_of(const std::string& path)
{
    std::string text = read_text(path);
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// launcher-sim --headless with a script file, its output in the root's base.
pid_t start_sim(const Root& r, const std::string& script)
{
    const std::string file = r.base + "/script.txt";
    if (!write_text(file, script))
        return -1;
    return spawn({opt.sim, "--root", r.dir, "--headless", "--script", file, "--settle-timeout", "300000"},
                 r.base + "/sim.out", r.base + "/sim.err");
}

// Reads a figures file: lines "name value value ..." as name -> values.
std::map<std::string, std::vector<double>> read_figures(const std::string& path)
{
    std::map<std::string, std::vector<double>> figures;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        for (double v; words >> v;)
            figures[name].push_back(v);
    }
    return figures;
}

// launcher_probe MODE (or, with `program`, that program with `extra` alone
// before --out; `prefix` runs it under another program, e.g. valgrind); its
// figures as name -> values.
bool run_probe(const Root& r, const std::string& mode, const std::vector<std::string>& extra, int timeoutMs,
               std::map<std::string, std::vector<double>>* figures, int64_t* started = nullptr,
               const std::vector<std::string>& prefix = {}, const std::string& program = "")
{
    const std::string out = r.base + "/" + mode + ".figures";
    unlink(out.c_str());
    std::vector<std::string> argv = prefix;
    if (program.empty()) {
        argv.insert(argv.end(), {opt.probe, mode, "--root", r.dir, "--out", out});
        argv.insert(argv.end(), extra.begin(), extra.end());
    } else {
        argv.insert(argv.end(), {program, "--out", out});
        argv.insert(argv.end(), extra.begin(), extra.end());
    }
    if (started)
        *started = now_ns();
    pid_t pid = spawn(argv, r.base + "/" + mode + ".out", r.base + "/" + mode + ".err");
    int status = pid > 0 ? wait_exit(pid, timeoutMs) : -1;
    if (status != 0)
        return failed(argv[prefix.size()] + " " + mode + " ended with status " + std::to_string(status) + ":\n" +
                      tail_of(r.base + "/" + mode + ".err"));
    *figures = read_figures(out);
    return true;
}

// Nanoseconds of one call of fn, the median of `rounds`; each entry of fns
// is timed once a round, in turn, so that all of them see the same noise.
std::vector<double> time_interleaved(const std::vector<std::function<bool()>>& fns, int rounds, bool* ok)
{
    std::vector<std::vector<double>> samples(fns.size());
    *ok = true;
    for (int round = 0; round < rounds && *ok; round++)
        for (size_t k = 0; k < fns.size(); k++) {
            // Alternate the order, so that neither always runs on a cache the other warmed.
            size_t i = round % 2 ? fns.size() - 1 - k : k;
            int64_t t0 = now_ns();
            *ok = *ok && fns[i]();
            samples[i].push_back(double(now_ns() - t0));
        }
    std::vector<double> medians;
    for (auto& s : samples)
        medians.push_back(median(s));
    return medians;
}

// Sizes of the pictures of the root, from their bare decodes.
struct PictureSize {
    int w = 0, h = 0, channels = 0;
};
PictureSize picture_size(const std::string& path)
{
    PictureSize s;
    std::vector<uint8_t> px;
    if (!bare_decode(path, &px, &s.w, &s.h, &s.channels))
        failed("cannot decode " + path);
    return s;
}

// --- memory ------------------------------------------------------------------------
//
// launcher-sim through a journey: menu moves, a built-in game, the card of
// opt.cardFiles files with the browser paged through and a ROM started from
// it, the card removed and a built-in game once more. The figures are read
// while each game's script is held running; the peak is the largest value
// sampled every half millisecond or so through the whole journey.
//
// Two figures of each: RssAnon + RssShmem, the PC's own count, which takes in
// the scan-out buffer (the stand-in device's pages are shared memory), and
// the same as the console counts it, without the stand-in device's pages (the
// console's kernel counts a dumb buffer's PFN mapping in no RSS figure; see
// MemFigures). The targets are the console's.
//
// Baseline: the buffers that the launcher must hold at that moment, computed
// from the pictures' sizes (the menu's decoded pictures, the font's glyph
// image; in the browser its two pictures and the card's entries at four words
// each plus the names; for the PC's count also the draw buffer the plane
// scans out), plus what a process of the same libraries holds having done
// nothing (launcher_probe idle). The CRTC buffer is the mode's size but never
// drawn into, so none of it is resident in the launcher.
bool section_memory()
{
    Root r;
    if (!make_root("memory", &r))
        return false;
    const int64_t nameBytes = make_game_files(r.dir + "/.card10k/game", opt.cardFiles);
    if (nameBytes < 0)
        return failed("cannot make the card");

    auto tap = [](int code) { return "tap " + std::to_string(code) + "\nsettle\n"; };
    auto launch = [](int code) { return "tap " + std::to_string(code) + "\nsettle game\n"; };
    const std::string script = "settle\n" + tap(KEY_RIGHT) + tap(KEY_RIGHT) + tap(KEY_DOWN) +  // the menu: game 5
                               tap(BTN_TR) + launch(BTN_TR) +  // its preview, then the game
                               "card insert .card10k\nsettle\n" + tap(KEY_RIGHT) +
                               tap(BTN_TR) +                                   // "Micro SD Card": the browser
                               tap(KEY_UP) + tap(KEY_LEFT) + tap(KEY_RIGHT) +  // the list's end, back a page and on
                               tap(KEY_DOWN) + tap(KEY_RIGHT) + launch(BTN_SOUTH) +  // the head, page 2: a ROM
                               "card remove\nsettle\n" + tap(BTN_TR) + launch(BTN_TR) +
                               "quit\n";  // the menu, game 5 again
    pid_t pid = start_sim(r, script);
    if (pid < 0)
        return failed("cannot start launcher-sim");

    std::atomic<bool> stop{false};
    MemFigures peak, peakConsole;
    std::thread sampler([&] {
        while (!stop) {
            MemFigures m;
            if (read_mem(pid, &m)) {
                if (m.held() > peak.held())
                    peak = m;
                if (m.console() > peakConsole.console())
                    peakConsole = m;
                peak.vmhwm = std::max(peak.vmhwm, m.vmhwm);
            }
            usleep(500);
        }
    });

    const char* const moments[] = {"built-in game", "ROM game", "built-in game after the card"};
    MemFigures at[3];
    bool ok = true;
    for (int i = 0; i < 3 && ok; i++) {
        std::string said;
        ok = wait_game(r, &pid, 300000, &said);
        for (size_t at; (at = said.find(r.dir)) != std::string::npos;)
            said.replace(at, r.dir.size(), "ROOT");
        if (!ok) {
            failed(std::string("the ") + moments[i] + " never started; launcher-sim said:\n" +
                   tail_of(r.base + "/sim.err"));
            break;
        }
        usleep(200000);  // the launcher has nothing left to do but wait
        ok = read_mem(pid, &at[i]) && release_game(r);
        std::printf(
            "  %-28s (%s) VmHWM %.2f MiB, RssAnon %.2f MiB, RssShmem %.2f MiB (the device's %.2f), "
            "RssFile %.2f MiB\n",
            moments[i], said.c_str(), at[i].vmhwm / MiB, at[i].rssAnon / MiB, at[i].rssShmem / MiB, at[i].device / MiB,
            at[i].rssFile / MiB);
    }
    int status = ok ? wait_exit(pid, 120000) : (kill_and_reap(pid), -1);
    stop = true;
    sampler.join();
    if (!ok)
        return false;
    if (status != 0)
        return failed("launcher-sim ended with status " + std::to_string(status) + ":\n" +
                      tail_of(r.base + "/sim.err"));
    for (const auto& [name, m] : {std::pair<const char*, const MemFigures&>{"peak (sampled)", peak},
                                  {"peak as the console counts", peakConsole}})
        std::printf(
            "  %-28s VmHWM %.2f MiB, RssAnon %.2f MiB, RssShmem %.2f MiB (the device's %.2f), "
            "RssFile %.2f MiB\n",
            name, peak.vmhwm / MiB, m.rssAnon / MiB, m.rssShmem / MiB, m.device / MiB, m.rssFile / MiB);

    // The bare process.
    MemFigures bare;
    const std::string ready = r.base + "/idle.figures";
    pid_t idle = spawn({opt.probe, "idle", "--out", ready}, r.base + "/idle.out", r.base + "/idle.err");
    for (int i = 0; i < 5000 && read_text(ready).empty(); i++)
        usleep(1000);
    usleep(50000);
    bool bareOk = read_mem(idle, &bare);
    kill_and_reap(idle);
    if (!bareOk)
        return failed("cannot read the bare process's memory");

    auto four = [&](const char* name) {
        PictureSize s = picture_size(r.image(name));
        return int64_t(s.w) * s.h * 4;
    };
    const PictureSize screen = picture_size(r.image("background.jpg"));
    const int64_t drawBuffer = int64_t(screen.w) * screen.h * 4;
    const PictureSize font = picture_size(r.path(kFont));
    int64_t menu = four("background.jpg") + four("messagebox_sel.png") + int64_t(font.w) * font.h;
    for (int n = 0; n < 6; n++)
        menu += four(("game_" + std::to_string(n) + ".png").c_str());
    const int64_t browser = four("browser_bg.jpg") + four("list_sel.png") +
                            int64_t(opt.cardFiles) * 4 * int64_t(sizeof(void*)) + nameBytes;
    std::printf(
        "  baseline: draw buffer %.2f MiB, menu pictures and font %.2f MiB, browser pictures and "
        "%d entries %.2f MiB, bare process %.2f MiB (RssAnon %.2f, RssShmem %.2f)\n",
        drawBuffer / MiB, menu / MiB, opt.cardFiles, browser / MiB, bare.held() / MiB, bare.rssAnon / MiB,
        bare.rssShmem / MiB);

    const double builtin = double(menu + bare.held());
    const double rom = builtin + double(browser);
    add_row("memory peak (console's count)", peakConsole.console() / MiB, rom / MiB, "MiB", "<= 15 MiB");
    add_row("memory, built-in game (console's count)", at[0].console() / MiB, builtin / MiB, "MiB", "<= 7 MiB");
    add_row("memory, ROM game (console's count)", at[1].console() / MiB, rom / MiB, "MiB", "<= 11 MiB");
    add_row("memory, built-in after card (console's)", at[2].console() / MiB, builtin / MiB, "MiB", "<= 7 MiB");
    const double scanout = double(drawBuffer);
    add_row("memory peak (RssAnon+RssShmem)", peak.held() / MiB, (rom + scanout) / MiB, "MiB");
    add_row("memory, built-in game running", at[0].held() / MiB, (builtin + scanout) / MiB, "MiB");
    add_row("memory, ROM game running", at[1].held() / MiB, (rom + scanout) / MiB, "MiB");
    add_row("memory, built-in game after the card", at[2].held() / MiB, (builtin + scanout) / MiB, "MiB");
    add_row("VmHWM (with libraries)", peak.vmhwm / MiB, (rom + scanout + double(bare.rssFile)) / MiB, "MiB");
    return true;
}

// --- start-up --------------------------------------------------------------------

// The nine pictures that start-up decodes before its first menu frame, in
// its order.
std::vector<std::string> startup_pictures(const Root& r)
{
    std::vector<std::string> pictures = {r.image("messagebox_sel.png"), r.image("background.jpg")};
    for (int n = 0; n < 6; n++)
        pictures.push_back(r.image(("game_" + std::to_string(n) + ".png").c_str()));
    pictures.push_back(r.image("legal.jpg"));
    return pictures;
}
//
// From just before the probe's exec to the first complete menu frame, the
// 3 s legal wait and the PC build's own set-up taken off (the root has no
// logo video). Baseline: the sum
// of bare decodes of the pictures that start-up decodes before that frame,
// timed between the start-up runs in this process, where they reuse memory
// that earlier decodes have touched. A second baseline takes start-up as a
// whole: bare_startup, a process that does nothing but decode the same
// pictures bare into fresh memory and keep them as start-up does, from
// before its exec to its last decode; the two runs alternate.
bool section_startup()
{
    Root r;
    if (!make_root("startup", &r))
        return false;
    const std::vector<std::string> pictures = startup_pictures(r);

    std::vector<double> startup, legal, bareProcess, setups;
    std::vector<std::vector<double>> bare(pictures.size());
    for (int run = 0; run < opt.startupRuns; run++) {
        std::map<std::string, std::vector<double>> f;
        int64_t t0 = 0;
        if (!run_probe(r, "startup", {}, 120000, &f, &t0))
            return false;
        if (f["menu_ns"].empty() || f["legal_ns"].empty())
            return failed("the start-up probe gave no frame times");
        // The PC build's set-up (a network namespace, the stand-in devices)
        // is no part of the console's start-up.
        const double setup = f["setup_ns"].empty() ? 0 : f["setup_ns"][0];
        setups.push_back(setup / MS);
        startup.push_back((f["menu_ns"][0] - double(t0) - setup) / MS - 3000);
        legal.push_back((f["legal_ns"][0] - double(t0) - setup) / MS);
        if (!run_probe(r, "bare", pictures, 120000, &f, &t0, {}, opt.bareStartup))
            return false;
        if (f["done_ns"].empty())
            return failed("the bare decoding process gave no time");
        bareProcess.push_back((f["done_ns"][0] - double(t0)) / MS);
        for (int round = 0; round < 5; round++)
            for (size_t i = 0; i < pictures.size(); i++) {
                std::vector<uint8_t> px;
                int w, h, ch;
                int64_t b0 = now_ns();
                if (!bare_decode(pictures[i], &px, &w, &h, &ch))
                    return failed("cannot decode " + pictures[i]);
                bare[i].push_back(double(now_ns() - b0) / MS);
            }
    }
    double bareSum = 0;
    for (auto& b : bare)
        bareSum += median(b);
    std::printf(
        "  %d runs: start-up %.1f .. %.1f ms; legal picture on screen after %.1f ms (median); "
        "%zu pictures decoded bare in %.2f ms; a bare process decoding them done after %.1f .. %.1f ms; "
        "the PC build's set-up taken off: %.1f ms (median)\n",
        opt.startupRuns, percentile(startup, 0), percentile(startup, 100), median(legal), pictures.size(), bareSum,
        percentile(bareProcess, 0), percentile(bareProcess, 100), median(setups));
    add_row("start-up to the first menu frame", median(startup), bareSum, "ms", "<= 1.3x");
    add_row("start-up against a bare decoding process", median(startup), median(bareProcess), "ms");
    return true;
}

// --- decode_image ------------------------------------------------------------------
//
// decode_image against a bare decode of the same file: the resource set's
// background.jpg (baseline JPEG 1280x720) and game_0.png (RGBA 250x215), and a
// 1280x720 R, G, B PNG written here from the bare decode of background.jpg.
bool section_decode()
{
    Root r;
    if (!make_root("decode", &r))
        return false;
    const std::string jpeg = r.image("background.jpg"), rgba = r.image("game_0.png");
    const std::string rgb = r.base + "/rgb_1280x720.png";
    {
        PngPicture pic;
        int w, h;
        if (!bare_decode_jpeg(jpeg, &pic.samples, &w, &h))
            return failed("cannot decode " + jpeg);
        pic.width = uint32_t(w);
        pic.height = uint32_t(h);
        pic.colour_type = 2;  // R, G, B
        try {
            write_png(rgb, pic);
        } catch (const std::exception& e) {
            return failed(std::string("writing the R, G, B PNG: ") + e.what());
        }
    }
    const struct {
        const char* figure;
        std::string path;
    } cases[] = {{"decode_image baseline JPEG 1280x720", jpeg},
                 {"decode_image PNG RGBA 250x215", rgba},
                 {"decode_image PNG RGB 1280x720", rgb}};
    // Two states of memory: the heap hands the pictures' blocks out again
    // (resident already, as a picture that replaces another), or every
    // block is a fresh mapping whose pages the decode faults in or the
    // prefault populates (as at start-up). malloc's thresholds choose.
    const struct {
        const char* name;
        int mmapThreshold;
    } memories[] = {{"reused memory", 256 << 20}, {"fresh pages", 128 << 10}};
    for (const auto& memory : memories) {
        mallopt(M_MMAP_THRESHOLD, memory.mmapThreshold);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        for (const auto& c : cases) {
            PictureSize s = picture_size(c.path);
            std::printf("  %s, %s: %dx%d, %d channels\n", c.path.c_str(), memory.name, s.w, s.h, s.channels);
            auto product = [&] {
                Surface surface{};
                if (decode_image(c.path.c_str(), &surface) != 0)
                    return false;
                surface_free(&surface);
                return true;
            };
            auto bare = [&] {
                std::vector<uint8_t> px;
                int w, h, ch;
                return bare_decode(c.path, &px, &w, &h, &ch);
            };
            bool ok;
            std::vector<double> t = time_interleaved({product, bare}, 41, &ok);
            if (!ok)
                return failed(std::string("decoding failed: ") + c.figure);
            add_row(std::string(c.figure) + ", " + memory.name, t[0] / MS, t[1] / MS, "ms", "<= 1.05x");
        }
    }
    // malloc's default thresholds (kept fixed) for the sections after this one.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    return true;
}

// --- key press to changed pixels ------------------------------------------------
//
// launcher_probe keys: opt.presses menu moves, each at a random phase of the
// main loop, from the write of the event into the input device to the new
// highlight in the scan-out. Baseline: the same wait on a bare loop that
// sleeps 5 ms a pass, interleaved with the presses; that sleep is the floor
// (a press waits 2.5 ms for the next pass on average, 5 ms at most).
bool section_keys()
{
    Root r;
    if (!make_root("keys", &r))
        return false;
    std::map<std::string, std::vector<double>> f;
    if (!run_probe(r, "keys", {"--presses", std::to_string(opt.presses), "--seed", std::to_string(opt.seed)}, 600000,
                   &f))
        return false;
    std::vector<double> key = f["key_ns"], first = f["first_ns"], bare = f["bare_ns"];
    if (key.size() < 2 || first.size() != key.size() || bare.size() < 2)
        return failed("the key probe gave no figures");
    for (auto* v : {&key, &first, &bare})
        for (double& x : *v)
            x /= MS;
    std::vector<double> drawing(key.size());
    for (size_t i = 0; i < key.size(); i++)
        drawing[i] = key[i] - first[i];
    std::printf(
        "  %zu presses: key to the first changed pixel p50 %.2f ms, from there to the whole change "
        "p50 %.2f ms, max %.2f ms; key to pixels max %.2f ms, bare 5 ms loop max %.2f ms\n",
        key.size(), median(first), median(drawing), percentile(drawing, 100), percentile(key, 100),
        percentile(bare, 100));
    add_row("key to changed pixels p50", percentile(key, 50), percentile(bare, 50), "ms");
    add_row("key to changed pixels p99", percentile(key, 99), percentile(bare, 99), "ms", "<= 6.0 ms");
    return true;
}

// --- browser page redraw ------------------------------------------------------------
//
// launcher_probe browser on a card whose game folder holds opt.browserFiles
// files: the redraw of the last page against that of the first one.
bool section_browser()
{
    Root r;
    if (!make_root("browser", &r))
        return false;
    std::printf("  making %d files...\n", opt.browserFiles);
    std::fflush(stdout);
    if (make_game_files(r.dir + "/sdcard/game", opt.browserFiles) < 0 || !write_text(r.path("/dev/mmcblk0"), ""))
        return failed("cannot make the card");
    std::map<std::string, std::vector<double>> f;
    if (!run_probe(r, "browser", {"--presses", std::to_string(opt.presses)}, 900000, &f))
        return false;
    if (f["end_ns"].empty() || f["head_ns"].empty())
        return failed("the browser probe gave no figures");
    char figure[64];
    std::snprintf(figure, sizeof figure, "browser page at entry %d", opt.browserFiles);
    add_row(figure, median(f["end_ns"]) / MS, median(f["head_ns"]) / MS, "ms", "<= 1 ms");
    return true;
}

// --- idle CPU -------------------------------------------------------------------------
//
// launcher-sim resting at the menu against a bare process that sleeps 5 ms
// a pass, over the same opt.idleSeconds.
bool section_idle()
{
    Root r;
    if (!make_root("idle", &r))
        return false;
    pid_t pid = start_sim(r, "settle\nwait 3600000\n");
    if (pid < 0)
        return failed("cannot start launcher-sim");
    // The launcher prints its card line once start-up is over.
    bool up = false;
    for (int i = 0; i < 6000 && !up; i++) {
        if (exit_status(pid) >= 0) {
            pid = -1;  // reaped: nothing left to kill
            break;
        }
        up = read_text(r.base + "/sim.out").find("sdCardExist=") != std::string::npos;
        usleep(10000);
    }
    usleep(1500000);  // the start-up's shell commands and the first settle
    pid_t bare = fork();
    if (bare == 0)
        for (;;)
            usleep(5000);
    if (!up || bare < 0) {
        kill_and_reap(pid);
        kill_and_reap(bare);
        return failed(up ? std::string("fork: ") + std::strerror(errno)
                         : "launcher-sim did not start:\n" + tail_of(r.base + "/sim.err"));
    }
    usleep(200000);
    const int64_t l0 = cpu_ns(pid), b0 = cpu_ns(bare), lt0 = cpu_ticks(pid), bt0 = cpu_ticks(bare);
    sleep(unsigned(opt.idleSeconds));
    const int64_t l1 = cpu_ns(pid), b1 = cpu_ns(bare), lt1 = cpu_ticks(pid), bt1 = cpu_ticks(bare);
    kill_and_reap(pid);
    kill_and_reap(bare);
    if (l0 < 0 || l1 < 0 || b0 < 0 || b1 < 0)
        return failed("cannot read the processes' CPU time");
    std::printf(
        "  %d s: launcher-sim %.1f ms of CPU (%lld ticks of utime+stime), "
        "bare loop %.1f ms (%lld ticks)\n",
        opt.idleSeconds, (l1 - l0) / MS, (long long)(lt1 - lt0), (b1 - b0) / MS, (long long)(bt1 - bt0));
    add_row("idle CPU at the menu, per second", double(l1 - l0) / MS / opt.idleSeconds,
            double(b1 - b0) / MS / opt.idleSeconds, "ms", "~1.0x");
    return true;
}

// --- blend rows ------------------------------------------------------------------------
//
// Every row of blend_row_impls(), and blend_rows (the launcher's path, with
// the row it chose), against pixman's OVER of the same picture (premultiplied
// a8r8g8b8 over x8r8g8b8): game_0.png with its own alpha (icon-like: opaque
// inside, clear outside, a soft rim) and the same colours with random alpha,
// drawn at game 0's place over the decoded menu background.
bool section_blend()
{
    Root r;
    if (!make_root("blend", &r))
        return false;
    std::vector<uint8_t> bg, rgba;
    int sw, sh, w, h, ch;
    if (!bare_decode_jpeg(r.image("background.jpg"), &bg, &sw, &sh) ||
        !bare_decode_png(r.image("game_0.png"), &rgba, &w, &h, &ch) || ch != 4)
        return failed("cannot decode the menu's pictures");
    std::vector<uint32_t> frame(size_t(sw) * sh);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = 0xFF000000u | uint32_t(bg[3 * i]) << 16 | uint32_t(bg[3 * i + 1]) << 8 | bg[3 * i + 2];
    const int x = 90, y = 188;  // game 0's place on the menu
    if (x + w > sw || y + h > sh)
        return failed("game_0.png does not fit at its place");

    std::vector<uint8_t> rgb(size_t(w) * h * 3), icon(size_t(w) * h), noise(size_t(w) * h);
    std::mt19937 rng(opt.seed);
    for (size_t i = 0; i < icon.size(); i++) {
        std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
        icon[i] = rgba[4 * i + 3];
        noise[i] = uint8_t(rng());
    }
    for (const auto& [kind, alpha] :
         {std::pair<const char*, const std::vector<uint8_t>*>{"icon alpha", &icon}, {"random alpha", &noise}}) {
        std::vector<uint32_t> premultiplied(size_t(w) * h);
        for (size_t i = 0; i < premultiplied.size(); i++) {
            const uint32_t a = (*alpha)[i];
            auto pm = [&](uint32_t c) { return (c * a + 127) / 255; };
            premultiplied[i] = a << 24 | pm(rgb[3 * i]) << 16 | pm(rgb[3 * i + 1]) << 8 | pm(rgb[3 * i + 2]);
        }
        pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, premultiplied.data(), w * 4);
        pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, frame.data(), sw * 4);
        constexpr int reps = 20;  // blends a sample
        std::vector<std::function<bool()>> fns;
        std::vector<std::string> names;
        fns.push_back([&] {
            for (int k = 0; k < reps; k++)
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, x, y, w, h);
            return true;
        });
        names.push_back("pixman OVER");
        for (const BlendRowImpl& impl : blend_row_impls()) {
            fns.push_back([&, fn = impl.fn] {
                for (int k = 0; k < reps; k++)
                    for (int row = 0; row < h; row++)
                        fn(frame.data() + size_t(y + row) * sw + x, rgb.data() + size_t(row) * w * 3,
                           alpha->data() + size_t(row) * w, w);
                return true;
            });
            names.push_back(std::string("row ") + impl.name);
        }
        fns.push_back([&] {
            for (int k = 0; k < reps; k++)
                blend_rows(frame.data() + size_t(y) * sw, rgb.data(), h, w, sw, x * 4, alpha->data());
            return true;
        });
        names.push_back("blend_rows");
        bool ok;
        std::vector<double> t = time_interleaved(fns, 101, &ok);
        pixman_image_unref(src);
        pixman_image_unref(dst);
        for (size_t i = 1; i < t.size(); i++)
            add_row("blend " + names[i] + ", " + kind, t[i] / reps / 1000, t[0] / reps / 1000, "us");
    }
    return true;
}

// --- instruction counts ----------------------------------------------------------------
//
// The figures that must hold from one machine to the next, in instructions
// that callgrind counts (user space only: the kernel's work, the system
// calls' and the page faults', is in none of them). The probe and
// bare_startup mark their spans (count_marks.h); each figure is one of
// callgrind's dumps, named after the span:
//   startup      launcher_probe startup under --collect-atstart=yes: the
//                process from its first instruction to the moment the Screen
//                shows the first complete menu frame (saved by an earlier
//                run), the probe's own threads and the PC build's set-up left
//                out; against bare_startup to its last decode, counted alike
//   the others   launcher_probe count under --collect-atstart=no: each
//                operation alone in the thread that runs it (see run_count);
//                three of each, the median
// A card of opt.cardFiles files for the scans and the browser.

// The function whose first return ends start-up's figure under callgrind:
// the drawing of the first menu frame.
const std::string kMenuDrawn = "draw_menu()";

// Callgrind's dumps in `dir`: the name of the span (the client request's
// trigger, or "after FUNCTION" for --dump-after) -> the instructions of each
// dump of that name.
std::map<std::string, std::vector<double>> callgrind_dumps(const std::string& dir)
{
    std::map<std::string, std::vector<double>> dumps;
    std::vector<std::pair<std::string, std::string>> files;  // (name, text), by name for their order
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("cg.out.", 0) == 0)
            files.emplace_back(e.path().string(), read_text(e.path().string()));
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        // cg.out.PID.N: numbered parts in their order
        auto part = [](const std::string& n) { return std::atoi(n.substr(n.rfind('.') + 1).c_str()); };
        return part(a.first) < part(b.first);
    });
    for (const auto& [name, text] : files) {
        const std::string trigger = "desc: Trigger: Client Request: ";
        size_t at = text.find(trigger);
        const std::string after = "desc: Trigger: --dump-after=";
        size_t total = text.find("\nsummary: ");
        std::string span;
        if (at != std::string::npos)
            span = text.substr(at + trigger.size(), text.find('\n', at) - at - trigger.size());
        else if ((at = text.find(after)) != std::string::npos)
            span = "after " + text.substr(at + after.size(), text.find('\n', at) - at - after.size());
        if (span.empty() || total == std::string::npos)
            continue;
        dumps[span].push_back(std::atof(text.c_str() + total + 10));
    }
    return dumps;
}

bool callgrind_run(const Root& r, const std::string& name, bool atStart, const std::vector<std::string>& extra,
                   const std::string& program, std::map<std::string, std::vector<double>>* dumps,
                   const std::vector<std::string>& options = {})
{
    const std::string dir = r.base + "/" + name + ".callgrind";
    remove_tree(dir);
    if (!make_dirs(dir))
        return false;
    const std::vector<std::string> prefix = {opt.valgrind, "--tool=callgrind", "-q",
                                             std::string("--collect-atstart=") + (atStart ? "yes" : "no"),
                                             "--callgrind-out-file=" + dir + "/cg.out.%p"};
    std::vector<std::string> argv = prefix;
    argv.insert(argv.begin() + 3, options.begin(), options.end());
    std::map<std::string, std::vector<double>> f;
    if (!run_probe(r, name, extra, 900000, &f, nullptr, argv, program))
        return false;
    *dumps = callgrind_dumps(dir);
    return true;
}

// The rows of the instruction counts (`what`: insns, console), each the
// median of its dumps, in millions.
bool add_count_rows(const std::string& what, std::map<std::string, std::vector<double>>& startup,
                    std::map<std::string, std::vector<double>>& bare, std::map<std::string, std::vector<double>>& ops,
                    const std::string& where)
{
    auto figure = [](std::map<std::string, std::vector<double>>& dumps, const char* name) {
        return dumps[name].empty() ? -1.0 : median(dumps[name]) / 1e6;
    };
    for (auto& [name, v] : ops) {
        std::printf("  %-13s", name.c_str());
        for (double x : v)
            std::printf(" %.0f", x);
        std::printf(" instructions\n");
    }
    const double menuMove = figure(ops, "menu_move");
    const struct {
        std::string row;
        double measured, baseline;
        const char* target;
    } results[] = {
        {what + ": start-up to the first menu frame", figure(startup, "startup"), figure(bare, "bare"), "<= 1.01x"},
        {what + ": a menu move (effect, redraw)", menuMove, 0, ""},
        {what + ": an effect loaded and played", figure(ops, "effect"), 0, ""},
        {what + ": scan of " + std::to_string(opt.cardFiles) + " files", figure(ops, "folder_scan"),
         figure(ops, "bare_scan"), ""},
        {what + ": a browser move within the page", figure(ops, "browser_move"), menuMove, ""},
        {what + ": a browser page", figure(ops, "browser_page"), menuMove, ""},
    };
    for (const auto& x : results) {
        if (x.measured < 0 || x.baseline < 0)
            return failed("no count for \"" + x.row + "\" (see " + where + ")");
        add_row(x.row, x.measured, x.baseline, "M", x.target);
    }
    return true;
}

bool section_insns()
{
    if (access(opt.valgrind.c_str(), X_OK) != 0)
        return failed("no valgrind at " + opt.valgrind + " (./setup.sh installs it; --valgrind PATH)");
    Root r;
    if (!make_root("insns", &r))
        return false;
    if (make_game_files(r.dir + "/.card/game", opt.cardFiles) < 0)
        return failed("cannot make the card");
    const std::vector<std::string> pictures = startup_pictures(r);
    const std::string frame = r.base + "/menu.frame";
    std::map<std::string, std::vector<double>> f, bare, startup, ops;
    if (!run_probe(r, "startup", {"--frame-out", frame}, 120000, &f) ||
        !callgrind_run(r, "bare", true, pictures, opt.bareStartup, &bare) ||
        !callgrind_run(r, "startup", true, {"--frame", frame}, "", &startup, {"--dump-after=" + kMenuDrawn}) ||
        !callgrind_run(r, "count", false, {"--card", ".card"}, "", &ops))
        return false;
    // The figure ends where start-up's menu drawing returns, to the
    // instruction; the watcher's look at the finished frame comes a little
    // later, by how the threads took turns.
    const std::string drawn = "after " + kMenuDrawn;
    if (startup[drawn].empty() || startup["startup"].empty())
        return failed("callgrind gave no start-up figure (see " + r.base + ")");
    std::printf(
        "  start-up: %.0f instructions when the menu drawing returned, %.0f more when the watcher saw the frame\n",
        startup[drawn][0], startup["startup"][0]);
    startup["startup"] = {startup[drawn][0]};
    return add_count_rows("insns", startup, bare, ops, r.base);
}

// --- instruction counts of the console build -----------------------------------------
//
// The same three runs as `insns`, of the console build's probe and
// bare_startup (opt.consoleBuild: cmake --preset armhf, and the two
// targets) under qemu-user, counted by tools/count_insns.py from qemu's
// execution log, with the same marks and rules as callgrind's. The roots
// are on tmpfs (/dev/shm): under qemu-user a 32-bit program's readdir of a
// large ext4 folder ends after a few entries (the host's 64-bit directory
// offsets), which tmpfs's small offsets do not have. Slow: qemu logs every
// block it runs, and start-up takes minutes.
bool console_count(const Root& r, const std::string& name, bool atStart, const std::vector<std::string>& program,
                   std::map<std::string, std::vector<double>>* figures)
{
    const std::string out = r.base + "/" + name + ".figures", counts = r.base + "/" + name + ".counts";
    std::vector<std::string> argv = {
        "/usr/bin/python3", opt.counter, std::string("--collect-atstart=") + (atStart ? "yes" : "no"),
        "--names-from",     out,         "--",
        opt.qemu,           "-L",        "/"};
    argv.insert(argv.end(), program.begin(), program.end());
    argv.insert(argv.end(), {"--out", out});
    pid_t pid = spawn(argv, counts, r.base + "/" + name + ".err");
    int status = pid > 0 ? wait_exit(pid, 1800000) : -1;
    if (status != 0)
        return failed("counting " + name + " under qemu ended with status " + std::to_string(status) + ":\n" +
                      tail_of(r.base + "/" + name + ".err"));
    *figures = read_figures(counts);
    return true;
}

bool section_console()
{
    const std::string probe = opt.consoleBuild + "/bench/launcher_probe",
                      bareStartup = opt.consoleBuild + "/bench/bare_startup";
    for (const std::string& p : {probe, bareStartup, opt.qemu, opt.counter})
        if (access(p.c_str(), R_OK) != 0)
            return failed("no " + p +
                          " (cmake --preset armhf && cmake --build --preset armhf --target "
                          "launcher_probe bare_startup; --console-build DIR, --qemu PATH)");
    char tmpl[] = "/dev/shm/launcher-bench-console-XXXXXX";
    if (!mkdtemp(tmpl))
        return failed(std::string("mkdtemp /dev/shm: ") + std::strerror(errno));
    const std::string work = opt.work;
    opt.work = tmpl;
    Root r;
    bool ok = make_root("console", &r);
    opt.work = work;
    if (ok && make_game_files(r.dir + "/.card/game", opt.cardFiles) < 0)
        ok = failed("cannot make the card");
    std::map<std::string, std::vector<double>> f, bare, startup, ops;
    const std::string frame = r.base + "/menu.frame";
    auto probeArgs = [&](const char* mode, std::vector<std::string> extra) {
        std::vector<std::string> a = {probe, mode, "--root", r.dir};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    std::vector<std::string> bareArgs = {bareStartup};
    for (const std::string& p : startup_pictures(r))
        bareArgs.push_back(p);
    if (ok) {
        // The reference frame, from a run without the log.
        std::vector<std::string> a = {opt.qemu, "-L", "/"};
        for (const std::string& x : probeArgs("startup", {"--frame-out", frame, "--out", r.base + "/frame.figures"}))
            a.push_back(x);
        pid_t pid = spawn(a, r.base + "/frame.out", r.base + "/frame.err");
        if ((pid > 0 ? wait_exit(pid, 600000) : -1) != 0)
            ok = failed("the console build's start-up under qemu failed:\n" + tail_of(r.base + "/frame.err"));
    }
    ok = ok && console_count(r, "bare", true, bareArgs, &bare);
    ok = ok && console_count(r, "startup", true, probeArgs("startup", {"--frame", frame}), &startup) &&
         console_count(r, "count", false, probeArgs("count", {"--card", ".card"}), &ops);
    if (ok) {
        // bare_startup's figure is named by the program itself.
        if (!bare.count("bare") && bare.count("dump1"))
            bare["bare"] = bare["dump1"];
        if (!startup.count("startup") && startup.count("dump1"))
            startup["startup"] = startup["dump1"];
        ok = add_count_rows("console", startup, bare, ops, r.base);
    }
    if (opt.keep)
        std::printf("  console work files: %s\n", tmpl);
    else
        remove_tree(tmpl);
    return ok;
}

struct Section {
    const char* name;
    const char* what;
    bool (*run)();
};
const Section kSections[] = {
    {"memory", "memory held through a journey with a card of many files", section_memory},
    {"startup", "start-up to the first complete menu frame", section_startup},
    {"decode", "decode_image against bare libjpeg/libpng decodes", section_decode},
    {"keys", "key press to changed pixels", section_keys},
    {"browser", "the browser's page redraw at the end of a long folder", section_browser},
    {"idle", "idle CPU at the menu", section_idle},
    {"blend", "the blend rows against pixman's OVER", section_blend},
    {"insns", "instruction counts under callgrind: start-up, keys, the effect, the scan", section_insns},
    {"console", "the same counts of the console build under qemu-user (minutes)", section_console},
};

void usage(FILE* to)
{
    std::fprintf(
        to,
        "launcher_bench [--only NAME[,NAME...]] [--work DIR] [--keep] [--presses N] [--idle-seconds S]\n"
        "               [--startup-runs N] [--card-files N] [--browser-files N] [--seed N]\n"
        "               [--demo-root DIR] [--sim PATH] [--probe PATH] [--bare-startup PATH] [--valgrind PATH]\n"
        "               [--console-build DIR] [--qemu PATH]\n"
        "Sections, in the order they run:\n");
    for (const Section& s : kSections)
        std::fprintf(to, "  %-8s %s\n", s.name, s.what);
}

bool parse_options(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        auto number = [&](int* out) {
            std::string v = value();
            *out = std::atoi(v.c_str());
            return *out > 0;
        };
        bool ok = true;
        if (a == "--only") {
            std::stringstream list(value());
            for (std::string name; std::getline(list, name, ',');)
                opt.only.push_back(name);
        } else if (a == "--work") {
            opt.work = value();
        } else if (a == "--keep") {
            opt.keep = true;
        } else if (a == "--presses") {
            ok = number(&opt.presses);
        } else if (a == "--idle-seconds") {
            ok = number(&opt.idleSeconds);
        } else if (a == "--startup-runs") {
            ok = number(&opt.startupRuns);
        } else if (a == "--card-files") {
            ok = number(&opt.cardFiles);
        } else if (a == "--browser-files") {
            ok = number(&opt.browserFiles);
        } else if (a == "--seed") {
            int s;
            ok = number(&s);
            opt.seed = unsigned(s);
        } else if (a == "--demo-root") {
            opt.demoRoot = value();
        } else if (a == "--sim") {
            opt.sim = value();
        } else if (a == "--probe") {
            opt.probe = value();
        } else if (a == "--bare-startup") {
            opt.bareStartup = value();
        } else if (a == "--valgrind") {
            opt.valgrind = value();
        } else if (a == "--console-build") {
            opt.consoleBuild = value();
        } else if (a == "--qemu") {
            opt.qemu = value();
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "launcher_bench: bad option %s\n", a.c_str());
            usage(stderr);
            return false;
        }
    }
    for (const std::string& name : opt.only)
        if (std::none_of(std::begin(kSections), std::end(kSections),
                         [&](const Section& s) { return name == s.name; })) {
            std::fprintf(stderr, "launcher_bench: no section %s\n", name.c_str());
            usage(stderr);
            return false;
        }
    return true;
}

void print_table()
{
    std::printf("\n%-42s %12s %12s %8s  %s\n", "figure", "measured", "baseline", "ratio", "target");
    for (const Row& r : rows) {
        char m[32], b[32];
        char ratio[16] = "-";
        std::snprintf(m, sizeof m, "%.3f %s", r.measured, r.unit.c_str());
        std::snprintf(b, sizeof b, "%.3f %s", r.baseline, r.unit.c_str());
        if (r.baseline > 0)
            std::snprintf(ratio, sizeof ratio, "%.2fx", r.measured / r.baseline);
        else
            std::snprintf(b, sizeof b, "-");  // a figure of its own, with no baseline
        std::printf("%-42s %12s %12s %8s  %s\n", r.figure.c_str(), m, b, ratio, r.target.c_str());
    }
    for (const std::string& f : failures)
        std::printf("FAILED: %s\n", f.substr(0, f.find('\n')).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (!parse_options(argc, argv))
        return 2;
    bool madeWork = false;
    if (opt.work.empty()) {
        char tmpl[] = "/tmp/launcher-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("launcher_bench: mkdtemp");
            return 1;
        }
        opt.work = tmpl;
        madeWork = true;
    } else if (!make_dirs(opt.work)) {
        return 1;
    }
    // The launcher's sounds go to ALSA's null device, as in launcher-sim.
    const std::string asound = opt.work + "/asound.conf";
    if (!write_text(asound, "pcm.!default {\n    type null\n}\n"))
        return 1;
    setenv("ALSA_CONFIG_PATH", asound.c_str(), 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    for (const Section& s : kSections) {
        if (!opt.only.empty() && std::find(opt.only.begin(), opt.only.end(), s.name) == opt.only.end())
            continue;
        std::printf("== %s: %s\n", s.name, s.what);
        int64_t t0 = now_ns();
        if (!s.run())
            failed(std::string("section ") + s.name + " gave no figures");
        std::printf("   (%.1f s)\n", double(now_ns() - t0) / 1e9);
    }
    print_table();
    if (opt.keep || !madeWork)
        std::printf("work files: %s\n", opt.work.c_str());
    else
        remove_tree(opt.work);
    return failures.empty() ? 0 : 1;
}
