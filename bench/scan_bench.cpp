// The card browser's scan of one folder, timed once per run: the launcher's
// own scan (dir_node_open), the scan as it was before it used the listing's
// entry types (a status read by name per entry, in each of its two passes),
// and bare listings that keep the same list from the entry types alone, in
// one pass or in two as the scan does.
// Built for the console too; bench/run_scan_bench.sh runs it on the
// emulated console with the folder's file system mounted afresh for every
// run (bench/README.md).
//
// usage: scan_bench scan|lstat|bare|bare2 DIR
// prints: MODE ENTRIES MICROSECONDS
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pages/game_tree.h"

namespace {

long long now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

bool dot_or_dotdot(const char* n)
{
    return std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0;
}

// The names one after another, as the scan keeps them.
struct Names {
    std::vector<char> bytes;
    int count = 0;
    void add(const char* n)
    {
        bytes.insert(bytes.end(), n, n + std::strlen(n) + 1);
        count++;
    }
};

// The scan before: two passes, the status of every entry read by name.
int lstat_scan(const char* path)
{
    Names names;
    for (bool dirs : {true, false}) {
        DIR* d = opendir(path);
        if (!d)
            return -1;
        bool entered = chdir(path) == 0;
        while (struct dirent* de = readdir(d)) {
            struct stat st;
            if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            bool is_dir = S_ISDIR(st.st_mode);
            if (dirs ? is_dir && !dot_or_dotdot(de->d_name) : !is_dir && game_file_kind(de->d_name) == ENTRY_GAME)
                names.add(de->d_name);
        }
        if (entered && chdir("..") != 0)
            return -1;
        closedir(d);
    }
    return names.count;
}

// The floor: one listing, the same list from the entry types alone.
int bare_scan(const char* path)
{
    Names dirs, games;
    DIR* d = opendir(path);
    if (!d)
        return -1;
    while (struct dirent* de = readdir(d)) {
        if (de->d_type == DT_DIR) {
            if (!dot_or_dotdot(de->d_name))
                dirs.add(de->d_name);
        } else if (game_file_kind(de->d_name) == ENTRY_GAME) {
            games.add(de->d_name);
        }
    }
    closedir(d);
    return dirs.count + games.count;
}

// The floor of two passes: the same list from two listings, subdirectories
// from the first, games from the second, by the entry types alone.
int bare_two_pass_scan(const char* path)
{
    Names names;
    for (bool dirs : {true, false}) {
        DIR* d = opendir(path);
        if (!d)
            return -1;
        while (struct dirent* de = readdir(d)) {
            bool is_dir = de->d_type == DT_DIR;
            if (dirs ? is_dir && !dot_or_dotdot(de->d_name) : !is_dir && game_file_kind(de->d_name) == ENTRY_GAME)
                names.add(de->d_name);
        }
        closedir(d);
    }
    return names.count;
}

int launcher_scan(const char* path)
{
    DirNode* node = dir_node_open(path);
    int n = node ? node->count : -1;
    dir_tree_free(node);
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s scan|lstat|bare|bare2 DIR\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    int (*run)(const char*) = mode == "scan"    ? launcher_scan
                              : mode == "lstat" ? lstat_scan
                              : mode == "bare"  ? bare_scan
                              : mode == "bare2" ? bare_two_pass_scan
                                                : nullptr;
    if (!run) {
        std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[1]);
        return 2;
    }
    long long t0 = now_us();
    int n = run(argv[2]);
    long long t1 = now_us();
    if (n < 0) {
        std::fprintf(stderr, "%s: cannot scan %s\n", argv[0], argv[2]);
        return 1;
    }
    std::printf("%s %d %lld\n", argv[1], n, t1 - t0);
    return 0;
}
