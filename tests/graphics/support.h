// Shared by the graphics tests (and the graphics benchmarks): a Screen over a
// plain buffer, pictures whose headers lie, and a child process to run a
// decoder in. The picture writers and the scratch directory are the kit's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pictures.h"

// The stand-in display's Screen (support/doubles.h) described as a plain
// buffer of `step` words a row.
struct TestScreen {
    std::vector<uint32_t> words;
    uint32_t width = 0, height = 0, step = 0;
    TestScreen(uint32_t w, uint32_t h, uint32_t row_step = 0, uint32_t fill = 0);
    ~TestScreen();  // leaves the Screen released (all zero)
    uint32_t& at(uint32_t x, uint32_t y) { return words[size_t(y) * step + x]; }
};

// Deterministic pseudo-random bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

// What `run` did in a child process of its own: its result, what it printed
// (standard output, then standard error) and how far the child's address
// space grew beyond its size at the start (VmPeak against VmSize, in bytes).
// The growth shows an allocation even when it failed or was never touched,
// under any allocator; under user-mode emulation it stays 0.
struct ChildRun {
    int result = -100;
    std::string printed;
    int64_t grown = -1;
};
ChildRun run_in_child(const std::function<int()>& run);
// A field of /proc/self/status in bytes ("VmSize", "VmPeak"), or -1.
int64_t vm_bytes(const char* field);

// A small picture's file with the size in its header replaced: a PNG's IHDR
// or a JPEG's frame header (baseline, or progressive at full colour
// resolution). The data stays that
// of the small picture, so a decoder that believes the header runs out of
// data long before the picture ends.
std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height, uint8_t colour_type);
// A 16 x 16 grey PNG's signature and header followed by a text chunk that
// claims `length` bytes and holds one.
std::vector<uint8_t> png_claiming_chunk(uint32_t length);
std::vector<uint8_t> jpeg_claiming(uint32_t width, uint32_t height, bool progressive);
