// What the launcher harness (launcher_bench) needs besides the launcher: the
// clock, other processes and their /proc figures, the bare library decodes
// that serve as baselines, and the files of a test root.
//
// Failures are returned (false, an empty vector, -1) with a message on
// standard error naming the call and its errno text; nothing throws.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bare_decode.h"  // the bare library decodes

// CLOCK_MONOTONIC in nanoseconds; the probe's figures use the same clock, so
// times taken in two processes can be subtracted.
int64_t now_ns();

// Memory figures of /proc/PID/status, and of /proc/PID/smaps the resident
// part of the mappings of the PC build's stand-in DRM device (fake_kms's
// memory file), in bytes.
//
// The console's kernel maps a dumb buffer as a PFN map (VM_PFNMAP: the
// "pf" flag in smaps), whose pages it counts in no RSS figure, while the
// stand-in's buffers are pages of a memory file that count as RssShmem. So
// what the process itself holds is RssAnon + RssShmem on the PC, and that
// less the stand-in device's pages as the console counts it.
struct MemFigures {
    int64_t vmhwm = 0, rssAnon = 0, rssShmem = 0, rssFile = 0;
    int64_t device = 0;  // Rss of the fake_kms mappings (part of rssShmem)
    int64_t held() const { return rssAnon + rssShmem; }
    int64_t console() const { return held() - device; }
};
bool read_mem(pid_t pid, MemFigures* out);

// CPU time of every thread of the process: the sum of the first field of
// /proc/PID/task/*/schedstat (nanoseconds on a CPU). utime + stime count the
// same time in clock ticks, too coarse for a process that sleeps 99% of the time.
int64_t cpu_ns(pid_t pid);
// utime + stime of /proc/PID/stat, in clock ticks (printed beside the above).
int64_t cpu_ticks(pid_t pid);

// Starts argv[0] (a path) with standard output and error going to the files
// (truncated); -1 when it cannot.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath);
// The exit status (or 128 + signal) of a child that has ended, which is
// then reaped; -1 while it runs (255 when it is no child of ours).
int exit_status(pid_t pid);
// Waits up to timeoutMs for the process; its exit status, or -1 after the
// time-out (the process is then killed).
int wait_exit(pid_t pid, int timeoutMs);
void kill_and_reap(pid_t pid);

// Files.
bool make_dirs(const std::string& path);
bool write_text(const std::string& path, const std::string& text, mode_t mode = 0644);
std::string read_text(const std::string& path);
bool copy_tree(const std::string& from, const std::string& to);
void remove_tree(const std::string& path);

// `count` empty game files with names like those of a real collection
// ("Crystal Knight II (Europe) 00042.sfc", every one of the 13 known
// extensions in turn) directly in `dir`; the same names on every run.
// Returns the bytes of all names (each with its terminating zero).
int64_t make_game_files(const std::string& dir, int count);

// Order statistics of a sample (copied, then sorted); 0 for an empty one.
double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);  // nearest rank, p in [0, 100]
