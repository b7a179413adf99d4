// launcher-sim: the console's launcher, the same main and threads, on a PC.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "launcher/observer.h"
#include "platform/paths.h"
#include "sim/control.h"
#include "sim/devices.h"
#include "sim/options.h"
#include "sim/platform_sim.h"
#include "sim/uevent.h"
#include "sim/fake_kms.h"
#include "sim/window.h"

#ifndef LAUNCHER_DEMO_ROOT
#define LAUNCHER_DEMO_ROOT ""
#endif

// LeakSanitizer's check, linked in the sanitizer builds only; _exit skips
// the one it would make at exit.
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();

// What the check is not to report: the handles of the launcher's threads,
// which it drops on purpose (they are never joined or freed), and what the
// window's system libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:thread_start\nleak:libdbus-1.so\n";
}

namespace {

// Ends the process with `status`. When `check` is set (an orderly end),
// memory that nothing reaches any more, while the launcher's threads still
// run, makes the status 1; the report is on standard error.
[[noreturn]] void end(int status, bool check)
{
    if (check && __lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0)
        status = 1;
    std::fflush(stdout);
    std::fflush(stderr);
    // The launcher's threads never end; leaving without running the static
    // destructors keeps them from seeing their state torn down under them.
    _exit(status);
}

// Every end with status 0 is an orderly one.
[[noreturn]] void finish(int status)
{
    end(status, status == 0);
}

// SIGTERM and SIGINT end the sim in order, as `quit` does, but with the
// status of a program that the signal ended (128 + its number) unless the
// leak check fails. The handler only hands the signal's number to a thread
// of its own through a pipe; that thread ends the process. A program a
// script starts gets the default actions back when it is executed.
int endSignalPipe[2] = {-1, -1};

extern "C" void on_end_signal(int sig)
{
    const unsigned char number = static_cast<unsigned char>(sig);
    const int saved = errno;
    if (write(endSignalPipe[1], &number, 1) < 0) {
        // Nothing to be done inside a handler; the signal is then lost.
    }
    errno = saved;
}

void end_in_order_on_signals()
{
    if (pipe2(endSignalPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "launcher-sim: pipe2: %s: SIGTERM and SIGINT end it at once\n", std::strerror(errno));
        return;
    }
    std::thread([] {
        unsigned char number = 0;
        ssize_t n;
        while ((n = read(endSignalPipe[0], &number, 1)) < 0 && errno == EINTR) {
        }
        end(n == 1 ? 128 + number : 1, true);
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool load_topology(const std::string& path, FakeKmsTopology* out)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "launcher-sim: cannot open topology %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    if (!fake_kms_parse_topology(text.str(), out, &error)) {
        std::fprintf(stderr, "launcher-sim: topology %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// `dir` as an absolute path, taken from the working directory of the moment
// when it is relative (the working directory itself when it is empty).
bool absolute_dir(const std::string& dir, std::string* out)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(dir.empty() ? "." : dir, ec);
    if (ec) {
        std::fprintf(stderr, "launcher-sim: --snapshot-dir %s: %s\n", dir.c_str(), ec.message().c_str());
        return false;
    }
    *out = p.lexically_normal().string();
    if (out->size() > 1 && out->back() == '/')
        out->pop_back();
    return true;
}

// ALSA's configuration for the launcher's PCM "default": the null device,
// unless the user has chosen a configuration of their own.
void set_up_sound(const std::string& root)
{
    if (std::getenv("ALSA_CONFIG_PATH"))
        return;
    std::string dir = root + "/tmp";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/launcher-sim-asound.conf";
    std::ofstream out(path);
    out << "# launcher-sim: sound goes nowhere\npcm.!default {\n    type null\n}\n";
    out.close();
    if (out)
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    else
        std::fprintf(stderr, "launcher-sim: cannot write %s; sound uses the machine's ALSA set-up\n", path.c_str());
}

// The root when no --root is given. An installed launcher-sim finds the demo
// root installed beside it (PREFIX/share/launcher-sim/demo-root), which its
// users cannot write, while the sim writes into its root (the input FIFOs,
// the card, ALSA's file): the run gets a fresh copy of it in the user's cache
// directory. A launcher-sim in its build tree uses the build's demo root.
std::string demo_root()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    fs::path installed = exe.parent_path().parent_path() / "share/launcher-sim/demo-root";
    if (ec || !fs::exists(installed / ".launcher-sim-root", ec))
        return LAUNCHER_DEMO_ROOT;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (!(cache && *cache) && !(home && *home)) {
        std::fprintf(stderr, "launcher-sim: neither XDG_CACHE_HOME nor HOME is set for the demo root's copy\n");
        return "";
    }
    fs::path copy = (cache && *cache ? fs::path(cache) : fs::path(home) / ".cache") / "launcher-sim/demo-root";
    // Only a copy made here is replaced, never a directory of the user's.
    if (fs::exists(copy, ec) && !fs::exists(copy / ".launcher-sim-root", ec)) {
        std::fprintf(stderr, "launcher-sim: %s exists and is not a demo root; give --root\n", copy.c_str());
        return "";
    }
    fs::remove_all(copy, ec);
    if (!ec)
        fs::create_directories(copy.parent_path(), ec);
    if (!ec)
        fs::copy(installed, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::fprintf(stderr, "launcher-sim: copying the demo root %s to %s: %s\n", installed.c_str(), copy.c_str(),
                     ec.message().c_str());
        return "";
    }
    std::fprintf(stderr, "launcher-sim: working on a fresh copy of the demo root in %s\n", copy.c_str());
    return copy;
}

// Where the window's F12 puts its snapshots: the --snapshot-dir given, or
// else a folder of the user's cache directory, out of the working directory
// (which is often a checkout).
std::string window_snapshot_folder(const SimOptions& opt, const std::string& snapshotDir)
{
    if (!opt.snapshotDir.empty())
        return snapshotDir;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && *cache)
        return std::string(cache) + "/launcher-sim/snapshots";
    if (home && *home)
        return std::string(home) + "/.cache/launcher-sim/snapshots";
    return "/tmp/launcher-sim-snapshots";
}

}  // namespace

int main(int argc, char** argv)
{
    SimOptions opt;
    std::string error;
    if (!parse_sim_options(argc, argv, &opt, &error)) {
        std::fprintf(stderr, "launcher-sim: %s (launcher-sim --help shows the options)\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(sim_usage().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("launcher-sim %s\n", sim_version());
        return 0;
    }

    // First, before any thread: the hot-plug messages stay in a network
    // namespace of our own.
    std::string why;
    bool netns = sim_enter_private_netns(&why);
    if (netns && !uevent_injector_open(&why))
        netns = false;
    if (!netns)
        std::fprintf(stderr, "launcher-sim: no private network namespace (%s): running without hot-plug messages\n",
                     why.c_str());
    devices_set_hotplug(netns);
    sim_platform_trust_port(uevent_injector_port());

    std::string root = opt.root.empty() ? demo_root() : opt.root;
    if (root.empty()) {
        std::fprintf(stderr, "launcher-sim: no --root given and this build has no demo root\n");
        return 2;
    }
    char* real = realpath(root.c_str(), nullptr);
    if (!real) {
        std::fprintf(stderr, "launcher-sim: root %s: %s\n", root.c_str(), std::strerror(errno));
        return 2;
    }
    root = real;
    std::free(real);
    if (paths_set_root(root) != 0) {
        std::fprintf(stderr,
                     "launcher-sim: root %s is too long: at most %d bytes, to leave %d for the paths under it\n",
                     root.c_str(), PATH_MAX - PATH_FIXED_BYTES, PATH_FIXED_BYTES);
        return 2;
    }

    FakeKmsTopology topology = fake_kms_default_topology();
    if (!opt.topology.empty() && !load_topology(opt.topology, &topology))
        return 2;
    fake_kms_configure(topology);

    set_up_sound(root);
    if (!devices_init(&error)) {
        std::fprintf(stderr, "launcher-sim: %s\n", error.c_str());
        return 2;
    }

    // Fixed now: the browser's scans change the working directory later on.
    std::string snapshotDir;
    if (!absolute_dir(opt.snapshotDir, &snapshotDir))
        return 2;
    SimControlConfig control;
    control.snapshotDir = snapshotDir;
    control.settleTimeoutMs = opt.settleTimeoutMs;
    sim_control_configure(control);
    sim_platform_set_time_scale(opt.timeScale);

    end_in_order_on_signals();
    bool windowed = !opt.headless && sim_window_built() && sim_window_open(window_snapshot_folder(opt, snapshotDir));

    // The launcher's main thread is a thread of its own here, so that the
    // window can keep the process's main thread. Its only return is the
    // failed display set-up, with its own status.
    std::thread([] { finish(launcher_main()); }).detach();

    if (!opt.script.empty()) {
        if (windowed) {
            std::string script = opt.script;
            std::thread([script] { finish(sim_run_script(script)); }).detach();
        } else {
            finish(sim_run_script(opt.script));
        }
    }
    if (windowed) {
        sim_window_run();
        finish(0);
    }
    for (;;)
        pause();
}
