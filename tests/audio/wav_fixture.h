// WAV files and captured output for the audio tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The fields of a canonical 44-byte header, each of which a test may spoil.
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
    int64_t data_length = -1;     // -1: the real number of sample bytes
    int64_t riff_length = -1;     // -1: the correct RIFF length
    Bytes between;                // bytes after the format body, before "data"
    Bytes samples;
};

inline void put_le(Bytes& out, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline void put_id(Bytes& out, const std::string& id)
{
    for (size_t i = 0; i < 4; ++i)
        out.push_back(i < id.size() ? uint8_t(id[i]) : 0);
}

inline Bytes make_wav(const WavSpec& w)
{
    Bytes out;
    uint32_t fmt_body = 16;
    uint64_t riff_len = 4 + 8 + fmt_body + w.between.size() + 8 + w.samples.size();
    put_id(out, w.riff);
    put_le(out, w.riff_length >= 0 ? uint64_t(w.riff_length) : riff_len, 4);
    put_id(out, w.wave);
    put_id(out, w.fmt);
    put_le(out, w.fmt_size, 4);
    put_le(out, w.format, 2);
    put_le(out, w.channels, 2);
    put_le(out, w.rate, 4);
    put_le(out, uint64_t(w.rate) * w.channels * w.bits / 8, 4);
    put_le(out, w.channels * w.bits / 8, 2);
    put_le(out, w.bits, 2);
    out.insert(out.end(), w.between.begin(), w.between.end());
    put_id(out, w.data);
    put_le(out, w.data_length >= 0 ? uint64_t(w.data_length) : w.samples.size(), 4);
    out.insert(out.end(), w.samples.begin(), w.samples.end());
    return out;
}

// Samples that differ from frame to frame and from silence, so that a lost,
// repeated or shifted byte shows.
inline Bytes ramp(size_t n, uint32_t seed = 1)
{
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

inline void write_file(const std::string& path, const Bytes& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text)
{
    write_file(path, Bytes(text.begin(), text.end()));
}

inline Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fresh directory, removed with everything in it at the end of the scope.
struct TempDir {
    std::string path;
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "audio-test-XXXXXX").string();
        char* p = mkdtemp(tmpl.data());
        path = p ? p : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Everything written to standard error between construction and take().
class StderrCapture {
public:
    StderrCapture()
    {
        fflush(stderr);
        char name[] = "/tmp/audio-stderr-XXXXXX";
        fd_ = mkstemp(name);
        unlink(name);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture()
    {
        restore();
        if (fd_ >= 0)
            close(fd_);
    }
    std::string take()
    {
        restore();
        std::string out;
        lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
        return out;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};
