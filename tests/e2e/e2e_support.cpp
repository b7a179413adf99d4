/*
 * Builds a throwaway root directory for the end-to-end tests, runs launcher-sim on it and reads
 * back what the run left behind. The TestRoot constructor fills the tree with flat-colour
 * pictures, recording shell scripts and card files, so a single pixel or a log line tells what
 * happened. run_sim then puts the script, the output and the snapshots in the directory above the
 * root, where tests reach them as "../name". Afterwards read_png and Image::at give the pixels,
 * and TestRoot::calls gives the arguments of each game start.
 */
#include "e2e_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <png.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"
#include "support/pictures.h"

// The first four colours are stored as JPEG, which can shift a channel slightly even at quality
// 100, so compare them with a tolerance. The others are stored as PNG and keep their exact values.
const Rgb kBackground{40, 80, 120};
const Rgb kPreview{200, 40, 40};
const Rgb kLegal{40, 200, 40};
const Rgb kBrowserBg{20, 20, 60};
const Rgb kListSel{250, 200, 0};
const Rgb kSelectBox{0, 255, 255};
const Rgb kQaIdle{90, 90, 90};
const Rgb kQaNext{255, 128, 0};
// Left and top pixel of each game's picture, indexed by game number: two rows of three.
const int kMenuPos[6][2] = {{90, 188}, {359, 190}, {650, 191}, {87, 418}, {364, 418}, {627, 418}};

Rgb game_colour(int n)
{
    // Stays within a byte for games 0 to 5: game 4 gives 190, 110, 180 and game 5 gives 230, 75,
    // 210. A sixth step would push red to 270, which the casts to uint8_t would wrap.
    return Rgb{30 + 40 * n, 250 - 35 * n, 60 + 30 * n};
}

Rgb Image::at(int x, int y) const
{
    // Outside the picture (or no picture at all): a colour no pixel has.
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= w || static_cast<uint32_t>(y) >= h)
        return Rgb{-1, -1, -1};
    // Three bytes a pixel, rows without padding, the same layout that read_png fills.
    size_t i = (static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 3;
    return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

namespace {

void write_flat_jpeg(const std::string& path, Rgb c)
{
    write_jpeg(path, 1280, 720,
               flat_rgb(1280, 720, static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)),
               {.quality = 100});
}

void write_flat_png(const std::string& path, uint32_t w, uint32_t h, Rgb c, int alpha)
{
    write_png(path, flat_png(w, h, static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b),
                             static_cast<uint8_t>(alpha)));
}

// The zero byte keeps arguments with spaces or quotes apart, since no argument can contain one.
// The doubled backslashes leave the escapes for the shell's printf to interpret. The log lands
// beside the script, under its name plus ".log".
const char* kRecorder =
    "#!/bin/sh\n"
    "# Records its arguments, each ended by a zero byte, one call a line.\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"$0.log\"\n"
    "printf '\\n' >> \"$0.log\"\n";

}  // namespace

// Returns false for a file that cannot be opened, is damaged or is not 8-bit RGB. After a failure
// in the middle of the rows, *out already has its size and part of its pixels, so use it only on
// true.
bool read_png(const std::string& path, Image* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must come before the first read; the
    // branch then releases both the structures and the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // The row buffers below and Image::at count on three bytes a pixel; with an alpha channel
    // libpng would write past the end of a row.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    out->w = png_get_image_width(png, info);
    out->h = png_get_image_height(png, info);
    out->rgb.assign(static_cast<size_t>(out->w) * out->h * 3, 0);
    for (uint32_t y = 0; y < out->h; y++)
        png_read_row(png, out->rgb.data() + static_cast<size_t>(y) * out->w * 3, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Has quotes, spaces, a backslash and shell expansions but no slash, so it is still one file name.
// A shell that evaluated it would change the text and run touch.
const char* TestRoot::hostileName()
{
    return "it's \"$(touch PWNED)\" `touch PWNED` \\ $HOME;.nes";
}

TestRoot::TestRoot() : parent("launcher-e2e"), dir(parent / "root")
{
    // What a failed test saw stays for whoever looks into it.
    parent.keep_if_failed();
    const std::string img = dir + "/usr/local/share/minigui/res/images/";
    write_flat_jpeg(img + "background.jpg", kBackground);
    write_flat_jpeg(img + "game_prev.jpg", kPreview);
    write_flat_jpeg(img + "legal.jpg", kLegal);
    write_flat_jpeg(img + "browser_bg.jpg", kBrowserBg);
    for (int n = 0; n < 6; n++) {
        Rgb c = game_colour(n);
        std::vector<uint8_t> px(kGameW * kGameH * 4);
        for (int y = 0; y < kGameH; y++)
            for (int x = 0; x < kGameW; x++) {
                uint8_t* p = &px[(static_cast<size_t>(y) * kGameW + x) * 4];
                p[0] = static_cast<uint8_t>(c.r);
                p[1] = static_cast<uint8_t>(c.g);
                p[2] = static_cast<uint8_t>(c.b);
                // The opaque upper half shows the game's exact colour; the lower half, at alpha
                // 128, lets a test check the blending with the background.
                p[3] = y < kGameH / 2 ? 255 : 128;
            }
        write_png(img + "game_" + std::to_string(n) + ".png", rgba_png(kGameW, kGameH, px));
    }
    write_flat_png(img + "list_sel.png", 1280, 30, kListSel, 255);
    // A frame 290 x 92 with a 4-pixel opaque border and a clear inside.
    std::vector<uint8_t> frame(290 * 92 * 4, 0);
    for (int y = 0; y < 92; y++)
        for (int x = 0; x < 290; x++)
            if (x < 4 || y < 4 || x >= 286 || y >= 88) {
                uint8_t* p = &frame[(static_cast<size_t>(y) * 290 + x) * 4];
                p[0] = static_cast<uint8_t>(kSelectBox.r);
                p[1] = static_cast<uint8_t>(kSelectBox.g);
                p[2] = static_cast<uint8_t>(kSelectBox.b);
                p[3] = 255;
            }
    write_png(img + "messagebox_sel.png", rgba_png(290, 92, frame));
    for (const char* k : {"up", "down", "left", "right", "button"}) {
        write_flat_png(img + k + "_0.png", 40, 40, kQaIdle, 255);
        write_flat_png(img + k + "_1.png", 40, 40, kQaNext, 255);
    }
    // The sounds, when the resource set has them, play into the null device.
    if (const char* src = std::getenv("LAUNCHER_SOURCE_DIR")) {
        // The wildcard stays outside the single quotes so that the shell expands it.
        std::string cmd = "mkdir -p '" + dir + "/usr/local/share/minigui/res/music' && cp '" + src +
                          "'/res/music/*.wav '" + dir + "/usr/local/share/minigui/res/music/' 2>/dev/null";
        int copied = std::system(cmd.c_str());  // a root without the sounds plays nothing
        (void)copied;
    }
    write_file(dir + "/data/start.sh", kRecorder, 0755);
    write_file(dir + "/data/start_sdcard.sh", kRecorder, 0755);
    write_file(dir + "/etc/version", "Version A\nB\nC\nD\nE\nF G H\n");
    for (const char* cfg : {"nes", "md", "sfc", "gba", "a2600", "retroarch"})
        write_file(dir + "/usr/lib/libretro/retroarch/" + cfg + ".cfg", "# test\n");
    write_file(dir + "/proc/sys/vm/drop_caches", "");
    // The .keep files are there so that these otherwise empty directories exist.
    write_file(dir + "/tmp/.keep", "");
    write_file(dir + "/dev/input/.keep", "");
    for (int i = 0; i < 44; i++) {
        char name[16];
        // Two digits make the order by name the same as the order by number, g00.nes to g43.nes.
        std::snprintf(name, sizeof name, "g%02d.nes", i);
        write_file(dir + "/.card/game/" + name, "rom");
    }
    write_file(dir + "/.card/game/Sub/" + hostileName(), "rom");
    write_file(dir + "/.card-factory/game/KTR48_test.txt", "marker");
}

// Replaces both game scripts, so call it before the run. The recorder comes first: the call is
// already in the log while the script sleeps.
void TestRoot::games_last(const std::string& seconds) const
{
    for (const char* script : {"/data/start.sh", "/data/start_sdcard.sh"})
        write_file(dir + script, std::string(kRecorder) + "sleep " + seconds + "\n", 0755);
}

// Splits a recorder log into calls: the bytes "4", zero, newline become one call holding "4". A
// call without arguments gives an empty list.
std::vector<std::vector<std::string>> TestRoot::calls(const std::string& log) const
{
    std::vector<std::vector<std::string>> out;
    std::string text = read_file(file(log));
    std::vector<std::string> call;
    std::string arg;
    for (char c : text) {
        if (c == '\0') {
            call.push_back(arg);
            arg.clear();
        } else if (c == '\n' && arg.empty()) {
            out.push_back(call);
            call.clear();
        } else {
            arg += c;
        }
    }
    return out;
}

std::string launcher_sim_path()
{
    const char* bin = std::getenv("LAUNCHER_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/sim/launcher-sim";
}

// Runs the simulator to its end and returns its status and output. The script and output files
// have fixed names, so a second run on the same root overwrites those of the first.
SimRun run_sim(const TestRoot& root, const std::string& script, const std::vector<std::string>& args)
{
    std::string parent = root.path().substr(0, root.path().rfind('/'));
    std::string scriptPath = parent + "/script.txt";
    write_file(scriptPath, script);
    std::vector<std::string> argv = emulator_prefix();
    argv.push_back(launcher_sim_path());
    for (const char* a : {"--root", root.path().c_str(), "--headless", "--script", scriptPath.c_str(), "--snapshot-dir",
                          parent.c_str(), "--settle-timeout", "30000"})
        argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());

    std::string outPath = parent + "/stdout.txt", errPath = parent + "/stderr.txt";
    pid_t pid = start_program(argv, outPath, errPath);
    SimRun r;
    // A safety net only: a run that hangs is ended so that the test fails
    // with its output instead of at the ctest time-out.
    int st = 0;
    // 1200 polls of 100 ms allow about two minutes. The last pass kills the program and waits
    // without WNOHANG, so st is filled in and no zombie remains.
    for (int i = 0; i < 1200; i++) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid)
            break;
        if (i == 1199) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        usleep(100000);
    }
    // A program ended by a signal gets 128 plus its number, as in a shell: SIGKILL gives 137, so a
    // killed run never looks like status 0.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(outPath);
    r.err = read_file(errPath);
    return r;
}
