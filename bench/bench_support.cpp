#include "bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Uses the monotonic clock, so setting the system time does not disturb a measured interval. Only
// differences between two results mean anything as a time.
int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// Succeeds only when all four memory lines were parsed, and leaves *out alone otherwise. The
// kernel gives kilobytes, the result is in bytes: "RssAnon: 12 kB" becomes 12288.
bool read_status(pid_t pid, MemFigures* out)
{
    std::string text = read_text("/proc/" + std::to_string(pid) + "/status");
    MemFigures m;
    int found = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        long long kb = 0;
        auto take = [&](const char* key, int64_t* field) {
            size_t n = std::strlen(key);
            if (line.compare(0, n, key) == 0 && std::sscanf(line.c_str() + n, "%lld", &kb) == 1) {
                *field = kb * 1024;
                found++;
            }
        };
        take("VmHWM:", &m.vmhwm);
        take("RssAnon:", &m.rssAnon);
        take("RssShmem:", &m.rssShmem);
        take("RssFile:", &m.rssFile);
    }
    // A process that has exited (a zombie) has no memory lines left.
    if (found != 4)
        return false;
    *out = m;
    return true;
}

// The mappings of the stand-in's memory file: each one's address range and
// their Rss. A mapping's first line starts with its address range, its other
// lines with a "Name:".
struct DeviceMaps {
    std::vector<std::string> ranges;
    int64_t rss = 0;
    bool operator==(const DeviceMaps&) const = default;
};

// False when the file was not read whole: it ends with the last mapping's
// VmFlags line.
bool device_maps(pid_t pid, DeviceMaps* out)
{
    const std::string text = read_text("/proc/" + std::to_string(pid) + "/smaps");
    const size_t last = text.rfind("\nVmFlags:");
    if (last == std::string::npos || text.find('\n', last + 1) != text.size() - 1)
        return false;
    std::istringstream maps(text);
    bool device = false;
    DeviceMaps d;
    for (std::string line; std::getline(maps, line);) {
        const std::string first = line.substr(0, line.find(' '));
        long long kb = 0;
        if (!first.empty() && first.back() != ':') {
            device = line.find("/memfd:fake_kms") != std::string::npos;
            if (device)
                d.ranges.push_back(first);
        } else if (device && std::sscanf(line.c_str(), "Rss: %lld", &kb) == 1) {
            d.rss += kb * 1024;
        }
    }
    *out = d;
    return true;
}

}  // namespace

bool read_mem(pid_t pid, MemFigures* out)
{
    // The files are read one after the other while the process runs on, and
    // /proc/PID/smaps is read in pieces: a mapping made or removed between
    // two pieces (the heap growing, a picture's block unmapped) can make the
    // read skip another mapping, the device's among them, whose pages would
    // then count as the launcher's own. So the mappings are read twice
    // between two reads of the status, and a figure is taken only when both
    // reads name the same device mappings with the same Rss and the shared
    // memory stayed the same all along (the display is not being set up
    // anew just then); otherwise the sample is taken again.
    for (int attempt = 0; attempt < 100; attempt++) {
        MemFigures before, after;
        DeviceMaps first, second;
        if (!read_status(pid, &before))
            return false;
        const bool read = device_maps(pid, &first) && device_maps(pid, &second);
        if (!read_status(pid, &after))
            return false;
        if (read && first == second && before.rssShmem == after.rssShmem && first.rss <= after.rssShmem) {
            after.device = first.rss;
            *out = after;
            return true;
        }
    }
    return false;
}

// Sums the first schedstat field, the time spent running in nanoseconds, over the threads alive
// now. A thread that has ended takes its share with it, so a later result can be smaller than an
// earlier one. Returns -1 when the task directory cannot be opened.
int64_t cpu_ns(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return -1;
    int64_t sum = 0;
    while (struct dirent* e = readdir(d)) {
        // Passes over "." and "..", since thread directories are named by number.
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        long long ns = 0;
        // A thread may end after readdir has named it; its text is then empty, nothing is parsed
        // and it adds nothing.
        if (std::sscanf(read_text(dir + "/" + e->d_name + "/schedstat").c_str(), "%lld", &ns) == 1)
            sum += ns;
    }
    closedir(d);
    return sum;
}

// User plus system time in clock ticks, a much coarser unit than that of cpu_ns, but threads that
// have already ended are still counted. Returns -1 when the process has no stat text.
int64_t cpu_ticks(pid_t pid)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a ")", so fields are
    // counted from the last one.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command name: state is field 3, utime 14, stime 15.
    std::istringstream f(stat.substr(close + 2));
    std::string word;
    long long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && f >> word; field++) {
        if (field == 14)
            utime = std::atoll(word.c_str());
        if (field == 15)
            stime = std::atoll(word.c_str());
    }
    return utime + stime;
}

// Returns the child's pid, or -1 when the fork failed. argv[0] must be the program's path, because
// execv does not search PATH. A program that cannot be started still yields a pid; the failure
// appears later as exit status 126 or 127.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath)
{
    // Filled before the fork, so the child has no list to allocate. The pointers borrow the
    // strings of argv, which outlive them.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "launcher_bench: fork: %s\n", std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        execv(args[0], args.data());
        std::fprintf(stderr, "launcher_bench: exec %s: %s\n", args[0], std::strerror(errno));
        // _exit leaves without flushing stdio buffers copied from the parent, which would
        // otherwise be written twice.
        _exit(127);
    }
    return pid;
}

// Does not block: -1 means still running. Death by a signal gives 128 plus its number, so SIGKILL
// (9) gives 137. The first call that sees the end also reaps the child; asking again fails in
// waitpid and gives 255.
int exit_status(pid_t pid)
{
    int st = 0;
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid)
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (w < 0) {
        std::fprintf(stderr, "launcher_bench: waitpid %d: %s\n", int(pid), std::strerror(errno));
        return 255;
    }
    return -1;
}

int wait_exit(pid_t pid, int timeoutMs)
{
    // Widened before multiplying: 5000 ms is 5000000000 ns, too much for a 32-bit int.
    int64_t deadline = now_ns() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        // Looked at before the deadline, so a child that has already ended is reported even with a
        // timeout of 0.
        int status = exit_status(pid);
        if (status >= 0)
            return status;
        if (now_ns() > deadline) {
            kill_and_reap(pid);
            return -1;
        }
        usleep(2000);
    }
}

void kill_and_reap(pid_t pid)
{
    // kill would take 0 as the caller's own process group and -1 as every process it may signal,
    // so a failed spawn's result must stop here.
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int st = 0;
    // Waits without a limit, relying on SIGKILL, which a process cannot catch or ignore.
    waitpid(pid, &st, 0);
}

bool make_dirs(const std::string& path)
{
    std::error_code ec;
    // A directory that already exists is no error, which is why ec is tested and not the returned
    // bool.
    fs::create_directories(path, ec);
    if (ec) {
        std::fprintf(stderr, "launcher_bench: mkdir %s: %s\n", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool write_text(const std::string& path, const std::string& text, mode_t mode)
{
    if (!make_dirs(fs::path(path).parent_path()))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, so that a failure while flushing the last bytes is noticed.
    out.close();
    // chmod sets the mode exactly, whereas the stream creates the file under the umask and without
    // execute permission.
    if (!out || chmod(path.c_str(), mode) != 0) {
        std::fprintf(stderr, "launcher_bench: write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Reads to the end without asking for a size, as /proc files report 0. A file that cannot be
// opened gives an empty string and no message.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool copy_tree(const std::string& from, const std::string& to)
{
    std::error_code ec;
    // Links are copied as links. No overwrite option is given, so a file already present in the
    // target is an error.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::fprintf(stderr, "launcher_bench: copy %s to %s: %s\n", from.c_str(), to.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

void remove_tree(const std::string& path)
{
    std::error_code ec;
    // Errors are dropped, and a path that does not exist is fine.
    fs::remove_all(path, ec);
}

// Creates `count` empty files and returns the summed length of their names, each with one byte for
// a terminator, or -1. The same count always gives the same names.
int64_t make_game_files(const std::string& dir, int count)
{
    static const char* const adj[] = {"Super", "Mega", "Turbo",  "Hyper", "Little", "Crystal", "Shadow",
                                      "Iron",  "Neon", "Silent", "Lost",  "Royal",  "Cosmic",  "Wild"};
    static const char* const noun[] = {"Quest", "Racer",  "Knight",  "Island", "Dungeon", "Galaxy",
                                       "Ninja", "Castle", "Blaster", "Kart",   "Dragon",  "Wizard"};
    static const char* const tail[] = {"",       "",          " II",      " III",     " Deluxe",
                                       " (USA)", " (Europe)", " (Japan)", " (Rev 1)", " - Special Edition"};
    static const char* const ext[] = {".nes", ".fds", ".bin", ".smd", ".gg",  ".gen", ".sfc",
                                      ".smc", ".gba", ".gbc", ".gb",  ".a26", ".a78"};
    if (!make_dirs(dir))
        return -1;
    int64_t bytes = 0;
    for (int i = 0; i < count; i++) {
        char name[128];
        // The number keeps names unique while the word lists repeat at different paces. For i = 15
        // this gives "Mega Racer II 00015.bin", 23 characters, which adds 24.
        std::snprintf(name, sizeof name, "%s %s%s %05d%s", adj[i % 14], noun[(i / 14) % 12], tail[(i / 7) % 10], i,
                      ext[i % 13]);
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "launcher_bench: create %s: %s\n", path.c_str(), std::strerror(errno));
            return -1;
        }
        close(fd);
        bytes += int64_t(std::strlen(name)) + 1;
    }
    return bytes;
}

// With an even count this is the lower of the two middle values, not their mean: 1, 2, 3, 4 gives
// 2.
double median(std::vector<double> v)
{
    return percentile(std::move(v), 50);
}

// Nearest rank, so the result is one of the samples: for 10 values, p = 95 gives ceil(9.5) = 10,
// the largest. No samples give 0. The vector is a copy, so sorting leaves the caller's order
// alone.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t rank = size_t(std::ceil(p / 100 * double(v.size())));
    // Rank counts from 1; the clamp lets p = 0 give the smallest value instead of an index before
    // the first.
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}
