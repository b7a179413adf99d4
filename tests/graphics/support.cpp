/*
 * Builds the inputs and probes the graphics tests rely on. TestScreen points the one Screen that
 * fb_get_screen returns at its own buffer, so the newest instance is the one drawn into. The PNG
 * makers assemble bytes from big-endian words and checksummed chunks, while the JPEG maker encodes
 * a real picture and patches its size. run_in_child forks, runs a callback and reads back its
 * result, output and address-space growth, which vm_bytes measures.
 */
#include "graphics/support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "display/screen.h"

TestScreen::TestScreen(uint32_t w, uint32_t h, uint32_t row_step, uint32_t fill)
    : width(w), height(h), step(row_step ? row_step : w)
{
    words.assign(size_t(step) * h + 1, fill);  // one guard word past the end
    Screen* s = fb_get_screen();
    *s = Screen{};
    s->pixels = words.data();
    s->width = w;
    s->height = h;
    s->var.xres = w;
    s->var.yres = h;
    s->var.bits_per_pixel = 32;
    // Counted in bytes, where step counts words: a step of 211 gives 844.
    s->fix.line_length = step * 4;
    s->bytes_per_pixel = 3;
}

// Clears the shared Screen before words is freed. An earlier TestScreen still alive loses its
// registration too; nothing restores it.
TestScreen::~TestScreen()
{
    *fb_get_screen() = Screen{};
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed yields the same bytes with any
    // library.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

std::vector<uint8_t> chunk(const char* type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    put_u32(out, uint32_t(data.size()));
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(type[i]));
    for (uint8_t b : data)
        out.push_back(b);
    // The CRC covers type and data but not the length, hence the skip of 4 bytes.
    put_u32(out, uint32_t(crc32(0, out.data() + 4, uInt(out.size() - 4))));
    return out;
}

std::vector<uint8_t> png_head(uint32_t w, uint32_t h, uint8_t colour)
{
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_u32(ihdr, w);
    put_u32(ihdr, h);
    for (uint8_t b : {uint8_t(8), colour, uint8_t(0), uint8_t(0), uint8_t(0)})
        ihdr.push_back(b);
    std::vector<uint8_t> c = chunk("IHDR", ihdr);
    f.insert(f.end(), c.begin(), c.end());
    return f;
}

}  // namespace

// The size of the process's address space (VmSize) or its peak (VmPeak).
int64_t vm_bytes(const char* field)
{
    FILE* f = fopen("/proc/self/status", "re");
    if (!f)
        return -1;
    char line[256];
    int64_t kib = -1;
    const size_t n = strlen(field);
    // The colon test stops a field from matching a longer name that starts with it.
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':')
            kib = strtoll(line + n + 1, nullptr, 10);
    fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

std::vector<uint8_t> png_claiming(uint32_t w, uint32_t h, uint8_t colour)
{
    std::vector<uint8_t> f = png_head(w, h, colour);
    for (const auto& c : {chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00}), chunk("IEND", {})})
        f.insert(f.end(), c.begin(), c.end());
    return f;
}

std::vector<uint8_t> png_claiming_chunk(uint32_t length)
{
    std::vector<uint8_t> f = png_head(16, 16, 0);
    // The file ends after the type and one data byte, with no CRC: 33 bytes of head plus 4 + 5
    // make 42.
    put_u32(f, length);
    for (char c : {'t', 'E', 'X', 't', 'k'})
        f.push_back(uint8_t(c));
    return f;
}

std::vector<uint8_t> jpeg_claiming(uint32_t width, uint32_t height, bool progressive)
{
    // A progressive picture keeps all of its coefficients while it is
    // decoded: at full colour resolution, 6 bytes a pixel.
    JpegOptions options;
    if (progressive)
        options = {.h_samp = 1, .v_samp = 1, .progressive = true};
    std::vector<uint8_t> f = encode_jpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 0x80), options);
    // The frame header: FF C0 (baseline) or FF C2 (progressive), its length,
    // the precision, then height and width.
    const uint8_t sof = progressive ? 0xC2 : 0xC0;
    // Starts after the two-byte start marker; the bound keeps f[i + 8], the last byte patched,
    // inside the file.
    for (size_t i = 2; i + 9 <= f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == sof) {
            // Sizes are 16-bit, high byte first: 20000 is stored as 4E 20, and anything above
            // 65535 loses its upper bits.
            f[i + 5] = uint8_t(height >> 8);
            f[i + 6] = uint8_t(height);
            f[i + 7] = uint8_t(width >> 8);
            f[i + 8] = uint8_t(width);
            return f;
        }
    throw std::runtime_error("no frame header in the encoded picture");
}

ChildRun run_in_child(const std::function<int()>& run)
{
    ChildRun out;
    FILE* printed = tmpfile();
    int pipe_fds[2];
    if (!printed || pipe(pipe_fds) != 0)
        throw std::runtime_error("run_in_child: no temporary file or pipe");
    // Text still buffered here would be copied by fork and show up in the child's captured output.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(printed), 1);
        dup2(fileno(printed), 2);
        const int64_t start = vm_bytes("VmSize");
        int64_t report[2] = {run(), 0};
        fflush(stdout);
        fflush(stderr);
        const int64_t peak = vm_bytes("VmPeak");
        report[1] = start < 0 || peak < 0 ? -1 : peak - start;
        ssize_t n = write(pipe_fds[1], report, sizeof report);
        // Skips the exit handlers and static destructors inherited from the parent.
        _exit(n == ssize_t(sizeof report) ? 0 : 1);
    }
    // With the parent's write end open, the read below would block forever if the child died
    // without reporting.
    close(pipe_fds[1]);
    int64_t report[2] = {0, 0};
    const bool got = pid > 0 && read(pipe_fds[0], report, sizeof report) == ssize_t(sizeof report);
    close(pipe_fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    // Without a full report, out keeps its defaults, -100 and -1.
    if (got) {
        out.result = int(report[0]);
        out.grown = report[1];
    }
    // The child's writes moved the file offset both processes share.
    rewind(printed);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, printed)) > 0)
        out.printed.append(buf, n);
    fclose(printed);
    return out;
}
