// WAV files for the tests: a canonical 44-byte header whose every field a
// test may spoil, and samples that show a lost, repeated or shifted byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct WavSpec {
    std::string riff = "RIFF";
    std::string wave = "WAVE";
    std::string fmt = "fmt ";
    uint32_t fmt_size = 16;
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    std::string data = "data";
    int64_t data_length = -1;  // -1: the real number of sample bytes
    int64_t riff_length = -1;  // -1: the correct RIFF length
    Bytes between;             // bytes after the format body, before "data"
    Bytes samples;
};

// The file's bytes.
Bytes make_wav(const WavSpec& w);

// Samples that differ from frame to frame and from silence.
Bytes ramp(size_t n, uint32_t seed = 1);
