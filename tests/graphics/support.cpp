#include "graphics/support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "display/screen.h"

// The display library is not linked: these tests own the Screen record.
namespace {
Screen screen_record{};
}

Screen* fb_get_screen()
{
    return &screen_record;
}

void fb_update(Screen*) {}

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
    s->fix.line_length = step * 4;
    s->bytes_per_pixel = 3;
}

TestScreen::~TestScreen()
{
    *fb_get_screen() = Screen{};
}

ScratchDir::ScratchDir()
{
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/graphics_test.XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void write_png(const std::string& path, const PngPicture& pic)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        throw std::runtime_error("libpng write failed");
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, pic.width, pic.height, pic.bit_depth, pic.colour_type,
                 pic.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    for (size_t i = 0; i + 2 < pic.palette.size(); i += 3)
        pal.push_back({pic.palette[i], pic.palette[i + 1], pic.palette[i + 2]});
    if (!pal.empty())
        png_set_PLTE(png, info, pal.data(), int(pal.size()));
    png_color_16 key{};
    if (!pic.trns.empty()) {
        if (pic.colour_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, pic.trns.data(), int(pic.trns.size()), nullptr);
        } else {
            key.gray = key.red = pic.trns[0];
            key.green = pic.trns.size() > 1 ? pic.trns[1] : 0;
            key.blue = pic.trns.size() > 2 ? pic.trns[2] : 0;
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    const size_t row = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(pic.height);
    std::vector<uint8_t> data = pic.samples;
    data.resize(row * pic.height);
    for (uint32_t y = 0; y < pic.height; ++y)
        rows[y] = data.data() + y * row;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

void write_jpeg(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                bool exif, const JpegKind& kind)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = width;
    c.image_height = height;
    c.input_components = kind.grey ? 1 : 3;
    c.in_color_space = kind.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (!kind.grey) {
        c.comp_info[0].h_samp_factor = kind.h_samp;
        c.comp_info[0].v_samp_factor = kind.v_samp;
    }
    if (kind.progressive)
        jpeg_simple_progression(&c);
    if (exif)
        c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    if (exif) {
        static const uint8_t app1[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1, sizeof app1);
    }
    std::vector<uint8_t> grey(width);
    while (c.next_scanline < height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + size_t(c.next_scanline) * width * 3;
        if (kind.grey) {
            for (uint32_t x = 0; x < width; ++x)
                grey[x] = row[3 * x];
            row = grey.data();
        }
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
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

// The size of the process's address space (VmSize) or its peak (VmPeak).
int64_t vm_bytes(const char* field)
{
    FILE* f = fopen("/proc/self/status", "re");
    if (!f)
        return -1;
    char line[256];
    int64_t kib = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':')
            kib = strtoll(line + n + 1, nullptr, 10);
    fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

}  // namespace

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
    put_u32(f, length);
    for (char c : {'t', 'E', 'X', 't', 'k'})
        f.push_back(uint8_t(c));
    return f;
}

std::vector<uint8_t> jpeg_claiming(uint32_t width, uint32_t height, bool progressive)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // A progressive picture keeps all of its coefficients while it is
    // decoded: at full colour resolution, 6 bytes a pixel.
    if (progressive) {
        c.comp_info[0].h_samp_factor = 1;
        c.comp_info[0].v_samp_factor = 1;
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(8 * 3, 0x80);
    while (c.next_scanline < 8) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> f(mem, mem + size);
    free(mem);
    // The frame header: FF C0 (baseline) or FF C2 (progressive), its length,
    // the precision, then height and width.
    const uint8_t sof = progressive ? 0xC2 : 0xC0;
    for (size_t i = 2; i + 9 <= f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == sof) {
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
        _exit(n == ssize_t(sizeof report) ? 0 : 1);
    }
    close(pipe_fds[1]);
    int64_t report[2] = {0, 0};
    const bool got = pid > 0 && read(pipe_fds[0], report, sizeof report) == ssize_t(sizeof report);
    close(pipe_fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    if (got) {
        out.result = int(report[0]);
        out.grown = report[1];
    }
    rewind(printed);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, printed)) > 0)
        out.printed.append(buf, n);
    fclose(printed);
    return out;
}
