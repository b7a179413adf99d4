// The soak: launcher-sim as a process on a copy of the demo root, driven
// through its script on standard input by a seeded random stream of
// episodes (key storms, card and pad storms, a stolen plane, games, games
// around a display whose set-up fails, idle spells). Each episode ends at
// rest: every game is over, the display is up, and a snapshot into the
// snapshot folder tells the driver that every command before it has run.
// There the driver looks at the process: the memory it holds (RssAnon +
// RssShmem), its descriptors and its threads.
//
// It fails on a crash or a sanitizer report (the process ends early or not
// with status 0), a hang (a settle that runs out, or an episode that never
// ends) and on growth after the warm-up: held memory, descriptors or
// threads whose level at the end stands above what the warm-up reached.
//
//   LAUNCHER_SOAK_SECONDS  how long the stream runs (default 180)
//   LAUNCHER_SOAK_SEED     the stream's seed (default: a new one, printed)
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned SETTLE_TIMEOUT_MS = 15000;
constexpr const char* SETTLE_RAN_OUT = "did not come to rest";

unsigned long env_number(const char* name, unsigned long fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    return end && *end == '\0' ? n : fallback;
}

std::string tail(const std::string& text, size_t bytes)
{
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

// What the driver reads of the process at rest.
struct Sample {
    double at_s;    // seconds since the stream began
    long held_kb;   // RssAnon + RssShmem
    int fds;        // descriptors, the input devices' FIFOs left out
    int input_fds;  // descriptors on ROOT/dev/input/event*
    int threads;
};

bool sample(pid_t pid, double at, Sample* out)
{
    std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    if (!status)
        return false;
    Sample s{at, 0, 0, 0, 0};
    for (std::string line; std::getline(status, line);) {
        long v = 0;
        if (std::sscanf(line.c_str(), "RssAnon: %ld", &v) == 1 || std::sscanf(line.c_str(), "RssShmem: %ld", &v) == 1)
            s.held_kb += v;
        else if (std::sscanf(line.c_str(), "Threads: %ld", &v) == 1)
            s.threads = int(v);
    }
    DIR* d = opendir((dir + "/fd").c_str());
    if (!d)
        return false;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[4096];
        ssize_t n = readlink((dir + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        // The sim holds each pad's FIFO and the launcher each device it has
        // open; how many depends on the pads plugged in and on when the
        // input thread last rescanned, so they are counted apart.
        if (std::strstr(target, "/dev/input/event"))
            s.input_fds++;
        else
            s.fds++;
    }
    closedir(d);
    *out = s;
    return true;
}

// The random stream. The model of the devices is the driver's own: which
// pads are plugged in and whether a card is in, so that every command it
// writes is one the sim accepts.
class Stream {
public:
    explicit Stream(uint64_t seed) : rng(seed) {}

    // One episode: its commands, and how long its waits and settles may
    // take at most.
    std::string episode(const std::string& ack, std::string* kind, unsigned* budget_ms)
    {
        out.str("");
        waits_ms = 0;
        settles = 0;
        int roll = pick(0, 99);
        if (roll < 38) {
            *kind = "keys";
            keys(pick(1, 14));
        } else if (roll < 52) {
            *kind = "card storm";
            card_storm();
        } else if (roll < 62) {
            *kind = "pad storm";
            pad_storm();
        } else if (roll < 69) {
            *kind = "kms steal";
            if (chance(50))
                keys(pick(0, 3));
            line("kms steal");
            settle();
            keys(pick(0, 2));
        } else if (roll < 82) {
            *kind = "game";
            game();
        } else if (roll < 95) {
            *kind = "game, display set-up failing";
            line("kms fail-setup on");
            if (chance(30))
                line("kms steal");
            game();
            keys(pick(0, 4));
            wait(pick(0, 1500));
            line("kms fail-setup off");
        } else {
            *kind = "idle";
            wait(pick(2000, 22000));
        }
        // At rest, with every game over and the display back.
        line("settle game");
        settles++;
        line("snapshot " + ack);
        *budget_ms = waits_ms + settles * (SETTLE_TIMEOUT_MS + 5000) + 30000;
        return out.str();
    }

private:
    std::mt19937_64 rng;
    std::ostringstream out;
    unsigned waits_ms = 0;
    unsigned settles = 0;
    bool cardIn = false;
    std::set<int> pads;  // plugged in besides event0

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return pick(0, 99) < percent; }
    void line(const std::string& s) { out << s << '\n'; }
    void wait(int ms)
    {
        line("wait " + std::to_string(ms));
        waits_ms += unsigned(ms);
    }
    void settle()
    {
        line("settle");
        settles++;
    }

    int device()
    {
        if (pads.empty() || chance(60))
            return 0;
        auto it = pads.begin();
        std::advance(it, pick(0, int(pads.size()) - 1));
        return *it;
    }

    void keys(int n)
    {
        static const char* const names[] = {"KEY_UP",   "KEY_DOWN", "KEY_LEFT", "KEY_RIGHT", "KEY_RIGHT",  "KEY_DOWN",
                                            "BTN_TR",   "BTN_TR",   "BTN_TL",   "BTN_SOUTH", "BTN_EAST",   "BTN_NORTH",
                                            "BTN_WEST", "BTN_TL2",  "BTN_TR2",  "BTN_START", "BTN_SELECT", "BTN_MODE"};
        for (int i = 0; i < n; i++) {
            std::string code = names[pick(0, int(std::size(names)) - 1)];
            std::string dev = " " + std::to_string(device());
            int how = pick(0, 9);
            if (how < 7) {
                line("tap " + code + dev);
            } else if (how < 9) {
                // Held: a press, repeats, a release.
                line("key " + code + " 1" + dev);
                wait(pick(0, 400));
                for (int r = pick(0, 3); r > 0; r--)
                    line("key " + code + " 2" + dev);
                line("key " + code + " 0" + dev);
            } else {
                line("event 4 4 " + std::to_string(pick(0, 0x7fffff)) + dev);  // a scan code
            }
            if (chance(25))
                settle();
            else if (chance(20))
                wait(pick(0, 60));
        }
    }

    void card(bool in)
    {
        if (in)
            line(chance(15) ? "card insert .card-factory" : "card insert");
        else
            line("card remove");
        cardIn = in;
    }

    void card_storm()
    {
        for (int n = pick(1, 7); n > 0; n--) {
            // The highlight moved just before the card goes in: the menu's
            // picture is then never drawn while the card stays.
            if (!cardIn && chance(40))
                line(chance(50) ? "tap KEY_RIGHT" : "tap KEY_DOWN");
            card(!cardIn);
            if (chance(50))
                wait(pick(0, 50));
            if (chance(30))
                keys(pick(1, 3));
        }
        if (chance(50))
            settle();
        keys(pick(0, 6));
    }

    void pad_storm()
    {
        for (int n = pick(1, 8); n > 0; n--) {
            int pad = pick(1, 5);
            if (pads.count(pad)) {
                line("pad remove " + std::to_string(pad));
                pads.erase(pad);
            } else {
                line("pad add " + std::to_string(pad));
                pads.insert(pad);
            }
            if (chance(40))
                wait(pick(0, 30));
        }
        if (chance(60))
            settle();
        keys(pick(0, 5));
    }

    // A game from the menu (select shows the preview, a second select
    // starts it) or from the card's browser. The scripts end after the time
    // the driver wrote for them.
    void game()
    {
        if (cardIn) {
            card(false);
            settle();
        }
        if (chance(60)) {
            if (chance(50))
                keys(pick(0, 3));
            settle();
            line("tap BTN_TR");
            line("tap BTN_TR");
        } else {
            line("card insert");
            cardIn = true;
            settle();
            line("tap KEY_RIGHT");
            line("tap BTN_TR");
            settle();
            for (int n = pick(0, 6); n > 0; n--)
                line(chance(70) ? "tap KEY_DOWN" : "tap KEY_RIGHT");
            line("tap BTN_SOUTH");
            if (chance(40))
                line("tap BTN_SOUTH");  // into a folder, then its first entry
        }
        line("settle game");
        settles++;
    }
};

// The game scripts: they return after the time in ROOT/data/game_ms, which
// the driver changes from one episode to the next.
const char* const GAME_SCRIPT =
    "#!/bin/sh\n"
    "ms=$(cat \"$(dirname \"$0\")/game_ms\" 2>/dev/null || echo 100)\n"
    "sleep \"$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))\"\n";

struct Process {
    pid_t pid = -1;
    int in = -1;  // the script's standard input
};

Process start_sim(const std::string& root, const std::string& acks, const std::string& dir)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return {};
    std::vector<std::string> argv = emulator_prefix();
    argv.push_back(launcher_sim_path());
    for (const char* a : {"--root", root.c_str(), "--headless", "--script", "-", "--snapshot-dir", acks.c_str(),
                          "--settle-timeout", "15000", "--time-scale", "10"})
        argv.push_back(a);
    // Freed memory goes back into use soon, so that the level of held memory
    // shows what the launcher holds rather than the sanitizer's quarantine.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                          "quarantine_size_mb=16:thread_local_quarantine_size_kb=256";
    pid_t pid = start_program(argv, dir + "/stdout.txt", dir + "/stderr.txt", p[0], {options});
    close(p[0]);
    return {pid, p[1]};
}

// Whether the snapshot at `path` has been written to its end.
bool png_complete(const std::string& path)
{
    static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::string s = read_file(path);
    return s.size() >= 12 && std::memcmp(s.data() + s.size() - 12, iend, 12) == 0;
}

// The level at the end against the warm-up: the lowest of the last quarter
// of the samples above the highest of the warm-up's (plus `slack`).
template <typename Get>
std::string growth(const std::vector<Sample>& warm, const std::vector<Sample>& after, Get get, long slack,
                   const char* what)
{
    if (warm.empty() || after.size() < 4)
        return "";
    long warmMax = 0;
    for (const Sample& s : warm)
        warmMax = std::max(warmMax, long(get(s)));
    long endMin = LONG_MAX;
    for (size_t i = after.size() - after.size() / 4; i < after.size(); i++)
        endMin = std::min(endMin, long(get(after[i])));
    if (endMin <= warmMax + slack)
        return "";
    std::ostringstream m;
    m << what << " grew: at most " << warmMax << " in the warm-up, at least " << endMin
      << " over the last quarter of the run; levels after the warm-up:";
    for (const Sample& s : after)
        m << ' ' << get(s);
    return m.str();
}

TEST(Soak, RandomStreamOfKeysCardsPadsGamesAndDisplayFaults)
{
    const char* bin = std::getenv("LAUNCHER_BINARY_DIR");
    ASSERT_NE(bin, nullptr) << "LAUNCHER_BINARY_DIR names the build";
    const unsigned long seconds = env_number("LAUNCHER_SOAK_SECONDS", 180);
    uint64_t seed = env_number("LAUNCHER_SOAK_SEED", 0);
    if (seed == 0)
        seed = (uint64_t(std::random_device{}()) << 20 ^ std::random_device{}()) % 1000000000 + 1;
    std::printf("soak: seed %llu for %lu s (rerun with LAUNCHER_SOAK_SEED=%llu)\n", (unsigned long long)seed, seconds,
                (unsigned long long)seed);
    std::fflush(stdout);
    const std::string rerun = "soak seed " + std::to_string(seed) + " (LAUNCHER_SOAK_SEED=" + std::to_string(seed) +
                              ")";

    // The run's files stay when it fails.
    TempDir tmp("launcher-soak");
    tmp.keep_if_failed();
    const std::string dir = tmp.path(), root = dir + "/root", acks = dir + "/acks";
    std::string cmd = "mkdir '" + root + "' '" + acks + "' && cp -a '" + std::string(bin) + "/demo-root/.' '" + root +
                      "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const char* script : {"/data/start.sh", "/data/start_sdcard.sh"})
        write_file(root + script, GAME_SCRIPT, 0755);

    std::signal(SIGPIPE, SIG_IGN);
    Process sim = start_sim(root, acks, dir);
    ASSERT_GT(sim.pid, 0);

    Stream stream(seed);
    std::mt19937 gameTimes{uint32_t(seed)};
    std::vector<Sample> warm, after;
    const auto start = Clock::now();
    const double warmup_s = std::max(20.0, seconds * 0.25);
    std::string failure, lastEpisode;
    int episodes = 0;
    int status = -1;
    bool exited = false;

    for (int n = 0; failure.empty(); n++) {
        double at = std::chrono::duration<double>(Clock::now() - start).count();
        if (at >= double(seconds))
            break;
        std::ofstream(root + "/data/game_ms") << std::uniform_int_distribution<int>(20, 900)(gameTimes) << '\n';
        std::string kind, ack = "ack-" + std::to_string(n) + ".png";
        unsigned budget = 0;
        // The first episode waits for the launcher to come up.
        std::string text = n == 0 ? (kind = "start-up", budget = SETTLE_TIMEOUT_MS + 30000,
                                     "settle\nsnapshot " + ack + "\n")
                                  : stream.episode(ack, &kind, &budget);
        lastEpisode = "episode " + std::to_string(n) + " (" + kind + "):\n" + text;
        if (write(sim.in, text.data(), text.size()) != ssize_t(text.size())) {
            failure = "the sim stopped reading its script";
            break;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(budget);
        while (failure.empty() && !png_complete(acks + "/" + ack)) {
            if (waitpid(sim.pid, &status, WNOHANG) == sim.pid) {
                exited = true;
                failure = "the sim ended in the middle of the stream";
            } else if (Clock::now() > deadline) {
                failure = "hang: the episode did not end within " + std::to_string(budget) + " ms";
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (!failure.empty())
            break;
        unlink((acks + "/" + ack).c_str());
        episodes++;
        Sample s;
        at = std::chrono::duration<double>(Clock::now() - start).count();
        if (sample(sim.pid, at, &s))
            (at < warmup_s ? warm : after).push_back(s);
        if (read_file(dir + "/stderr.txt").find(SETTLE_RAN_OUT) != std::string::npos)
            failure = "hang: a settle ran out";
    }

    if (!exited) {
        (void)!write(sim.in, "quit\n", 5);
        close(sim.in);
        for (int i = 0; i < 600 && !exited; i++) {
            if (waitpid(sim.pid, &status, WNOHANG) == sim.pid)
                exited = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!exited) {
            kill(sim.pid, SIGKILL);
            waitpid(sim.pid, &status, 0);
            if (failure.empty())
                failure = "hang: the sim did not quit";
        }
    } else {
        close(sim.in);
    }
    const std::string err = read_file(dir + "/stderr.txt");
    if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        failure = "the sim ended with status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    if (failure.empty() && err.find(SETTLE_RAN_OUT) != std::string::npos)
        failure = "hang: a settle ran out";
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (failure.empty() && err.find(report) != std::string::npos)
            failure = std::string("sanitizer report: ") + report;
    if (failure.empty()) {
        for (const std::string& g :
             {growth(
                  warm, after, [](const Sample& s) { return s.threads; }, 0, "threads"),
              growth(
                  warm, after, [](const Sample& s) { return s.fds; }, 0, "descriptors"),
              growth(
                  warm, after, [](const Sample& s) { return s.held_kb; }, 16 * 1024, "held memory (kB)")})
            if (failure.empty() && !g.empty())
                failure = g;
        for (const Sample& s : after)
            if (failure.empty() && s.input_fds > 12)
                failure = "input device descriptors: " + std::to_string(s.input_fds) + " open (at most 12)";
    }

    std::printf("soak: %d episodes in %.0f s; %zu looks at rest in the warm-up, %zu after it\n", episodes,
                std::chrono::duration<double>(Clock::now() - start).count(), warm.size(), after.size());
    for (const auto* part : {&warm, &after}) {
        std::printf("soak: %s: held MiB / descriptors / threads:", part == &warm ? "warm-up" : "after");
        for (const Sample& s : *part)
            std::printf(" %.1f/%d/%d", s.held_kb / 1024.0, s.fds, s.threads);
        std::printf("\n");
    }
    ASSERT_TRUE(failure.empty()) << failure << "\n"
                                 << rerun << "; the run's files are in " << dir << "\nlast " << lastEpisode
                                 << "\nstandard error ends:\n"
                                 << tail(err, 4000);
}

}  // namespace
