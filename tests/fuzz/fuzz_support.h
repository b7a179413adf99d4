// What the harnesses share: the input as a file with a path (the parsers
// open paths, as the launcher does), a scratch root for the fixed paths, and
// the check that ends a run as a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The whole input as the content of one file of this process (a memory file,
// reached by path through /proc/self/fd). The parsers open the path afresh,
// so each open starts at the first byte.
class FuzzFile {
public:
    FuzzFile();
    void set(const uint8_t* data, size_t size);
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string path_;
};

// The process's one input file.
FuzzFile& fuzz_file();

// A fresh directory of this process under $TMPDIR (or /tmp), removed at exit.
const std::string& fuzz_scratch_dir();

// A broken promise of the code under test: printed, then the run aborts, so
// that libFuzzer keeps the input (and a replay fails).
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)
