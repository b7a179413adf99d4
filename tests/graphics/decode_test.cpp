// decode_image over small fixture files written with the real libpng and
// libjpeg.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "graphics/image_decode.h"
#include "graphics/support.h"
#include "graphics/surface.h"

// A picture that claims more memory than the machine has must fail as an
// allocation failure, which the sanitizer would otherwise turn into an abort.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint32_t W = 13, H = 9;  // odd sizes leave Adam7 passes partly empty

uint8_t val(uint32_t x, uint32_t y, uint32_t k)
{
    return uint8_t(x * 19 + y * 41 + k * 77);
}

struct DecodeCase {
    const char* name;
    std::function<PngPicture()> make;
    // Expected R, G, B and alpha (-1: no alpha plane) of pixel (x, y).
    std::function<void(uint32_t x, uint32_t y, uint8_t rgb[3], int* alpha)> want;
};

PngPicture pic(int colour, int depth, std::function<void(uint32_t, uint32_t, std::vector<uint8_t>&)> row_px)
{
    PngPicture p;
    p.width = W;
    p.height = H;
    p.colour_type = colour;
    p.bit_depth = depth;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            row_px(x, y, p.samples);
    return p;
}

const std::vector<DecodeCase>& cases()
{
    static const std::vector<DecodeCase> all = {
        {"rgb",
         [] {
             return pic(2, 8, [](uint32_t x, uint32_t y, auto& s) {
                 s.insert(s.end(), {val(x, y, 0), val(x, y, 1), val(x, y, 2)});
             });
         },
         [](uint32_t x, uint32_t y, uint8_t c[3], int* a) {
             c[0] = val(x, y, 0);
             c[1] = val(x, y, 1);
             c[2] = val(x, y, 2);
             *a = -1;
         }},
        {"rgba",
         [] {
             return pic(6, 8, [](uint32_t x, uint32_t y, auto& s) {
                 s.insert(s.end(), {val(x, y, 0), val(x, y, 1), val(x, y, 2), val(x, y, 3)});
             });
         },
         [](uint32_t x, uint32_t y, uint8_t c[3], int* a) {
             c[0] = val(x, y, 0);
             c[1] = val(x, y, 1);
             c[2] = val(x, y, 2);
             *a = val(x, y, 3);
         }},
        {"grey", [] { return pic(0, 8, [](uint32_t x, uint32_t y, auto& s) { s.push_back(val(x, y, 0)); }); },
         [](uint32_t x, uint32_t y, uint8_t c[3], int* a) {
             c[0] = c[1] = c[2] = val(x, y, 0);
             *a = -1;
         }},
        {"grey_alpha",
         [] {
             return pic(4, 8, [](uint32_t x, uint32_t y, auto& s) { s.insert(s.end(), {val(x, y, 0), val(x, y, 3)}); });
         },
         [](uint32_t x, uint32_t y, uint8_t c[3], int* a) {
             c[0] = c[1] = c[2] = val(x, y, 0);
             *a = val(x, y, 3);
         }},
        {"rgb16",
         [] {
             return pic(2, 16, [](uint32_t x, uint32_t y, auto& s) {
                 for (uint32_t k = 0; k < 3; ++k)
                     s.insert(s.end(), {val(x, y, k), uint8_t(~val(x, y, k))});
             });
         },
         [](uint32_t x, uint32_t y, uint8_t c[3], int* a) {
             c[0] = val(x, y, 0);
             c[1] = val(x, y, 1);
             c[2] = val(x, y, 2);
             *a = -1;
         }},
        {"palette",
         [] {
             PngPicture p = pic(3, 8, [](uint32_t x, uint32_t y, auto& s) { s.push_back(uint8_t((x + y) % 5)); });
             p.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7, 200, 100, 50};
             return p;
         },
         [](uint32_t x, uint32_t y, uint8_t c[3], int* a) {
             static const uint8_t pal[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7, 200, 100, 50};
             std::copy_n(pal + 3 * ((x + y) % 5), 3, c);
             *a = -1;
         }},
        {"palette_trns",
         [] {
             PngPicture p = pic(3, 8, [](uint32_t x, uint32_t y, auto& s) { s.push_back(uint8_t((x + y) % 5)); });
             p.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7, 200, 100, 50};
             p.trns = {0, 128, 255};  // entries past the list are opaque
             return p;
         },
         [](uint32_t x, uint32_t y, uint8_t c[3], int* a) {
             static const uint8_t pal[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7, 200, 100, 50};
             static const int alpha[] = {0, 128, 255, 255, 255};
             std::copy_n(pal + 3 * ((x + y) % 5), 3, c);
             *a = alpha[(x + y) % 5];
         }},
        {"grey1", [] { return pic(0, 1, [](uint32_t, uint32_t, auto&) {}); },  // rows filled below
         [](uint32_t x, uint32_t, uint8_t c[3], int* a) {
             c[0] = c[1] = c[2] = (x % 3 == 0) ? 255 : 0;
             *a = -1;
         }},
        {"rgb_trns_key",
         [] {
             PngPicture p = pic(2, 8, [](uint32_t x, uint32_t, auto& s) {
                 if (x % 2)
                     s.insert(s.end(), {1, 2, 3});
                 else
                     s.insert(s.end(), {40, 50, 60});
             });
             p.trns = {1, 2, 3};
             return p;
         },
         [](uint32_t x, uint32_t, uint8_t c[3], int* a) {
             const uint8_t k[] = {1, 2, 3}, o[] = {40, 50, 60};
             std::copy_n(x % 2 ? k : o, 3, c);
             *a = x % 2 ? 0 : 255;
         }},
    };
    return all;
}

// One-bit rows: pixel x is white when x % 3 == 0 (13 pixels in 2 bytes).
void fill_grey1(PngPicture& p)
{
    p.samples.clear();
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t row[2] = {};
        for (uint32_t x = 0; x < W; ++x)
            if (x % 3 == 0)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        p.samples.insert(p.samples.end(), row, row + 2);
    }
}

class DecodeTest : public testing::Test {
protected:
    TempDir dir;
};

TEST_F(DecodeTest, PngKindsPlainAndInterlaced)
{
    for (const DecodeCase& c : cases()) {
        for (bool interlace : {false, true}) {
            PngPicture p = c.make();
            if (std::string(c.name) == "grey1")
                fill_grey1(p);
            p.interlace = interlace;
            const std::string path = dir / (std::string(c.name) + (interlace ? "_i.png" : ".png"));
            write_png(path, p);
            Surface s{};
            s.x = 77;
            ASSERT_EQ(decode_image(path.c_str(), &s), 0) << path;
            EXPECT_EQ(std::make_tuple(s.width, s.height, s.x, s.pixels), std::make_tuple(int(W), int(H), 77, nullptr));
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x) {
                    uint8_t rgb[3];
                    int a = 0;
                    c.want(x, y, rgb, &a);
                    const uint8_t* got = s.rgb + 3 * (y * W + x);
                    ASSERT_EQ(std::vector<int>(got, got + 3), std::vector<int>(rgb, rgb + 3))
                        << path << " " << x << "," << y;
                    if (a < 0)
                        ASSERT_EQ(s.alpha, nullptr) << path;
                    else
                        ASSERT_EQ(int(s.alpha[y * W + x]), a) << path << " " << x << "," << y;
                }
            surface_free(&s);
        }
    }
}

TEST_F(DecodeTest, JfifAndExifJpegs)
{
    std::vector<uint8_t> rgb(W * H * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 30;
        rgb[i + 1] = 160;
        rgb[i + 2] = 220;
    }
    for (bool exif : {false, true}) {
        const std::string path = dir / (exif ? "exif.jpg" : "jfif.jpg");
        write_jpeg(path, W, H, rgb, {.exif = exif});
        Surface s{};
        ASSERT_EQ(decode_image(path.c_str(), &s), 0) << path;
        EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(int(W), int(H)));
        EXPECT_EQ(s.alpha, nullptr);
        for (size_t i = 0; i < rgb.size(); ++i)
            ASSERT_NEAR(s.rgb[i], rgb[i], 6) << path << " byte " << i;
        surface_free(&s);
    }
}

// The 4-byte decode of a JPEG gives word for word what the 3-byte decode
// put through the 32-bit conversion gives: every sampling, grey and
// progressive files, widths that are no multiple of the library's blocks,
// and the resource set's own full-screen pictures.
TEST_F(DecodeTest, JpegWordsAreTheConvertedPixels)
{
    struct Case {
        const char* name;
        uint32_t w, h;
        JpegOptions kind;
    };
    const Case table[] = {
        {"one.jpg", 1, 1, {}},
        {"420.jpg", 13, 9, {}},
        {"422.jpg", 17, 5, {.h_samp = 2, .v_samp = 1}},
        {"444.jpg", 31, 7, {.h_samp = 1, .v_samp = 1}},
        {"grey.jpg", 9, 13, {.h_samp = 1, .v_samp = 1, .grey = true}},
        {"progressive.jpg", 29, 11, {.progressive = true}},
        {"wide.jpg", 1283, 3, {}},
    };
    std::vector<std::string> paths;
    for (const Case& c : table) {
        std::vector<uint8_t> rgb = random_bytes(size_t(c.w) * c.h * 3, c.w * 7 + c.h);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = uint8_t(rgb[i] / 4 + i % 192);  // noise over a ramp: every colour path of the library
        write_jpeg(dir / c.name, c.w, c.h, rgb, c.kind);
        paths.push_back(dir / c.name);
    }
    for (const char* name : {"background.jpg", "browser_bg.jpg", "game_prev.jpg", "legal.jpg"})
        paths.push_back(std::string(RES_DIR "/images/") + name);

    for (const std::string& path : paths) {
        Surface rgb{}, words{};
        ASSERT_EQ(decode_image(path.c_str(), &rgb), 0) << path;
        ASSERT_EQ(decode_image_xrgb(path.c_str(), &words), 0) << path;
        EXPECT_EQ(std::make_tuple(words.width, words.height, words.rgb, words.alpha),
                  std::make_tuple(rgb.width, rgb.height, nullptr, nullptr))
            << path;
        ASSERT_NE(words.pixels, nullptr) << path;
        const size_t count = size_t(rgb.width) * size_t(rgb.height);
        int32_t bytes = 0;
        uint8_t* converted = convert_pixels(rgb.rgb, count, 32, &bytes);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(std::memcmp(words.pixels, converted, count * 4), 0) << path;
        free(converted);
        surface_free(&rgb);
        surface_free(&words);
    }

    // A PNG comes back as decode_image gives it, for the caller to convert.
    write_png(dir / "rgb.png", cases()[0].make());
    Surface png{};
    ASSERT_EQ(decode_image_xrgb((dir / "rgb.png").c_str(), &png), 0);
    EXPECT_NE(png.rgb, nullptr);
    EXPECT_EQ(png.pixels, nullptr);
    surface_free(&png);
}

// How often `decode` opens the file at `path`, from the kernel's own
// account of the file's opens. Reads and closes are watched too: the kernel
// folds identical events in a row into one, and a second open comes after
// the first one's reads.
int opens_during(const std::string& path, const std::function<void()>& decode)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE) < 0) {
        ADD_FAILURE() << "inotify on " << path << ": " << strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    decode();
    int opens = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            opens += (e->mask & IN_OPEN) != 0;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    close(fd);
    return opens;
}

// A picture is opened once, whatever the format and however far its decode
// gets: sniffed, probed and decoded on one stream, the JPEG tried on the
// same stream after a failed PNG probe.
TEST_F(DecodeTest, EachPictureIsOpenedOnce)
{
    PngPicture rgba = cases()[1].make();
    write_png(dir / "rgba.png", rgba);
    std::vector<uint8_t> pixels = random_bytes(W * H * 3, 5);
    write_jpeg(dir / "a.jpg", W, H, pixels);
    write_jpeg(dir / "p.jpg", W, H, pixels, {.progressive = true});
    // Cut in its header (the JPEG probe fails), and a PNG cut in its rows
    // (the decoder fails).
    std::vector<uint8_t> jpeg = read_bytes(dir / "a.jpg"), png = read_bytes(dir / "rgba.png");
    write_file(dir / "cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40));
    write_file(dir / "cut.png", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)));
    // "PNG" at bytes 1 to 3 of a JPEG: the PNG probe fails, the JPEG is taken.
    jpeg[1] = 'P', jpeg[2] = 'N', jpeg[3] = 'G';
    write_file(dir / "png_then.jpg", jpeg);
    write_file(dir / "text.txt", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '!', '!'});

    struct Case {
        const char* name;
        bool words;
        int result;
    };
    const Case table[] = {
        {"rgba.png", false, 0}, {"rgba.png", true, 0}, {"a.jpg", false, 0},    {"a.jpg", true, 0},
        {"p.jpg", true, 0},     {"cut.jpg", true, 1},  {"cut.png", false, -1}, {"text.txt", false, 1},
    };
    for (const Case& c : table) {
        const std::string path = dir / c.name;
        int result = 99;
        CaptureStderr();
        const int opens = opens_during(path, [&] {
            Surface s{};
            result = c.words ? decode_image_xrgb(path.c_str(), &s) : decode_image(path.c_str(), &s);
            surface_free(&s);
        });
        GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(opens, 1) << c.name << (c.words ? " as words" : "");
    }
}

// The lines of decode_image's failures, after the path.
const std::string unknown = ": Unable to access file or file format unknown.\n";
const std::string corrupt = ": Image data is corrupt?\n";
const std::string oom = ": Out of memory.\n";

TEST_F(DecodeTest, FailuresGiveTheirResultAndLine)
{
    std::vector<uint8_t> good_bytes = encode_png(cases()[0].make());
    std::vector<uint8_t> damaged_header = good_bytes;
    damaged_header[12] ^= 0xFF;  // the IHDR type: the library rejects it
    std::vector<uint8_t> truncated(good_bytes.begin(), good_bytes.begin() + long(good_bytes.size() / 2));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: no file
        int result;
        std::vector<std::string> lines;  // any one of them
    };
    const Case table[] = {
        {"missing.png", {}, 1, {unknown}},
        {"short_png.png", {0x89, 'P', 'N'}, 1, {unknown}},
        {"short_jpeg.jpg", {0xFF, 0xD8, 0xFF}, 1, {unknown}},
        {"damaged_header.png", damaged_header, 1, {unknown}},
        {"truncated.png", truncated, -1, {corrupt}},
        {"text.txt", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, 1, {unknown}},
        // 100000 x 100000: too large for memory (or for a 32-bit size), or
        // the data ends long before the picture does.
        {"huge.png", png_claiming(100000, 100000, 2), -1, {oom, corrupt}},
        {"huge_alpha.png", png_claiming(100000, 100000, 6), -1, {oom, corrupt}},
        // Valid, but with 631 scans: more than any encoder writes, and each
        // one a pass over the whole picture.
        {"scans.jpg", encode_jpeg(W, H, flat_rgb(W, H, 90, 90, 90), {.grey = true, .every_scan = true}), -1, {corrupt}},
    };
    for (const Case& c : table) {
        const std::string path = dir / c.name;
        if (!c.bytes.empty())
            write_file(path, c.bytes);
        Surface s{};
        s.x = 5;
        CaptureStderr();
        const int r = decode_image(path.c_str(), &s);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(r, c.result) << c.name;
        bool found = false;
        for (const std::string& line : c.lines)
            found = found || err.ends_with(path + line);
        EXPECT_TRUE(found) << c.name << " printed: " << err;
        EXPECT_EQ(std::make_tuple(s.width, s.height, s.rgb, s.alpha, s.x), std::make_tuple(0, 0, nullptr, nullptr, 5))
            << c.name;
    }
}

// Sizes from a header that no file of its length can hold: the picture is
// refused before anything large is allocated for it.
TEST_F(DecodeTest, PicturesBeyondTheBoundsAreRefusedBeforeAnythingLargeIsAllocated)
{
    PngPicture wide;
    wide.width = 8193;
    wide.samples.assign(size_t(wide.width) * 3, 0x40);
    write_png(dir / "wide.png", wide);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: written above
        int result;
        std::string line;
    };
    const Case table[] = {
        {"wide.png", {}, -1, oom},  // a whole picture, one pixel too wide
        {"huge.png", png_claiming(20000, 20000, 2), -1, oom},
        {"huge_alpha.png", png_claiming(64263, 65317, 6), -1, oom},
        {"huge.jpg", jpeg_claiming(20000, 20000, false), -1, oom},
        {"huge_progressive.jpg", jpeg_claiming(64263, 65317, true), -1, oom},
        // A 2 GiB chunk in a 42-byte file: the library refuses it.
        {"chunk.png", png_claiming_chunk(0x7FFFFFFF), 1, unknown},
    };
    for (const Case& c : table) {
        const std::string path = dir / c.name;
        if (!c.bytes.empty())
            write_file(path, c.bytes);
        ChildRun r = run_in_child([&] {
            Surface s{};
            const int res = load_image(path.c_str(), &s, 0, 0, 1);
            return s.pixels || s.rgb || s.width ? 99 : res;
        });
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_TRUE(r.printed.ends_with(path + c.line + "load_image [" + path + "] failed\n"))
            << c.name << " printed: " << r.printed;
        EXPECT_GE(r.grown, 0) << c.name;
        EXPECT_LT(r.grown, int64_t(16) << 20) << c.name;
    }
}

// A progressive picture within the bounds keeps its coefficients, 6 bytes a
// pixel at 4:4:4, while it is decoded (73.5 MB here, more than the picture
// itself at 4 bytes a pixel): it loads. When the machine has not got that
// memory, the result is the out-of-memory one.
TEST_F(DecodeTest, ProgressivePicturesWithinTheBoundsLoadOrRunOutOfMemory)
{
    constexpr uint32_t SIDE = 3500;
    ASSERT_TRUE(picture_fits(SIDE, SIDE));
    const std::string path = dir / "progressive444.jpg";
    // Written by a child, so that the memory the encoder used is not left
    // free in this process's heap, where the limited child below would find
    // it without asking the system.
    ASSERT_EQ(run_in_child([&] {
                  write_jpeg(path, SIDE, SIDE, flat_rgb(SIDE, SIDE, 40, 120, 200),
                             {.h_samp = 1, .v_samp = 1, .progressive = true});
                  return 0;
              }).result,
              0);

    constexpr int SKIPPED = 77;
    ChildRun r = run_in_child([&] {
        // Room for 48 MiB more: less than the coefficients take.
        const rlimit room = {rlim_t(vm_bytes("VmSize") + (int64_t(48) << 20)), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &room) != 0)
            return SKIPPED;
        void* probe = malloc(size_t(64) << 20);
        if (probe) {
            free(probe);  // the limit does not hold here (an emulator that keeps it for itself)
            return SKIPPED;
        }
        Surface t{};
        return decode_image(path.c_str(), &t) == -1 && !t.rgb && !t.pixels && !t.width ? -1 : 99;
    });
    if (r.result != SKIPPED) {
        EXPECT_EQ(r.result, -1) << r.printed;
        EXPECT_TRUE(r.printed.ends_with(path + oom)) << r.printed;
    }

    Surface s{};
    CaptureStderr();
    ASSERT_EQ(decode_image(path.c_str(), &s), 0) << GetCapturedStderr();
    GetCapturedStderr();
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(int(SIDE), int(SIDE)));
    const uint8_t* last = s.rgb + (size_t(SIDE) * SIDE - 1) * 3;
    EXPECT_NEAR(last[0], 40, 3);
    EXPECT_NEAR(last[1], 120, 3);
    EXPECT_NEAR(last[2], 200, 3);
    surface_free(&s);
    if (r.result == SKIPPED)
        GTEST_SKIP() << "RLIMIT_AS has no effect here: the out-of-memory half did not run";
}

TEST(PictureFits, SidesAndPixels)
{
    const struct {
        int64_t width, height;
        bool fits;
    } table[] = {
        {1280, 720, true}, {4096, 4096, true}, {4096, 4097, false}, {8192, 2048, true},
        {8193, 1, false},  {1, 8193, false},   {0, 5, false},       {5, -1, false},
    };
    for (const auto& c : table)
        EXPECT_EQ(picture_fits(c.width, c.height), c.fits) << c.width << " x " << c.height;
}

TEST(PictureBytes, OverflowAndNonPositiveSidesAreRefused)
{
    size_t n = 0;
    EXPECT_TRUE(picture_bytes(1280, 720, 3, &n));
    EXPECT_EQ(n, 1280u * 720u * 3u);
    EXPECT_FALSE(picture_bytes(0, 5, 3, &n));
    EXPECT_FALSE(picture_bytes(5, -1, 3, &n));
    EXPECT_EQ(picture_bytes(INT32_MAX, INT32_MAX, 4, &n), sizeof(size_t) == 8);
    EXPECT_EQ(picture_bytes(100000, 100000, 3, &n), sizeof(size_t) == 8);
}

}  // namespace
