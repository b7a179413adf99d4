/*
 * Turns drawing, display and sound calls into text lines appended to uiLog, so a test can check
 * both their arguments and their order. No picture is decoded: load_image() stores a copy of the
 * file name in the surface's pixels, the blits read it back for their lines, and surface_free()
 * releases it. TempRoot empties the log when it is built, so a test starts with none of the
 * earlier lines.
 */
#include "ui_double.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/sound.h"
#include "display/screen.h"
#include "graphics/draw.h"
#include "graphics/surface.h"
#include "platform/paths.h"

std::vector<std::string> uiLog;
// Set by game_begins() and printed by sound_stop() and fb_release(), so the log shows whether they
// ran before or after it.
std::atomic<int> gameRunning{0};
static int liveSurfaces = 0;
static Screen screen{};

std::vector<std::string> ui_calls(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& line : uiLog)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

int ui_live_surfaces()
{
    return liveSurfaces;
}

static std::string name_of(const Surface* s)
{
    return s->pixels ? reinterpret_cast<const char*>(s->pixels) : "(none)";
}

int load_image(const char* path, Surface* s, int32_t x, int32_t y, uint8_t convert)
{
    // A surface that already holds a picture stays as it is and logs nothing, so a repeated load
    // neither leaks the name nor counts twice.
    if (s->pixels)
        return 0;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    uiLog.push_back(std::string("load ") + base + " " + std::to_string(x) + " " + std::to_string(y) +
                    " " + std::to_string(convert));
    *s = Surface{1, 1, nullptr, reinterpret_cast<uint8_t*>(strdup(base)), nullptr, x, y};
    liveSurfaces++;
    return 0;
}

void surface_free(Surface* s)
{
    // Tested before the reset below: freeing an empty or already freed surface leaves the count
    // alone.
    if (s->pixels)
        liveSurfaces--;
    std::free(s->pixels);
    *s = Surface{};
}

void blit_fullscreen(const Surface* s)
{
    uiLog.push_back("fullscreen " + name_of(s));
}

void blit_image(const Surface* s)
{
    blit_image_at(s, s->x, s->y);
}

void blit_image_at(const Surface* s, int32_t x, int32_t y)
{
    uiLog.push_back("blit " + name_of(s) + " " + std::to_string(x) + " " + std::to_string(y));
}

void fill_screen(uint32_t value)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", value);
    uiLog.push_back(std::string("fill ") + hex);
}

void set_colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    uiLog.push_back("colour " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) +
                    " " + std::to_string(a));
}

int32_t draw_text(const char* text, int32_t x, int32_t y, uint8_t bold)
{
    uiLog.push_back("text " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(bold) +
                    " " + text);
    return y + 32;
}

void graphics_retarget(const Screen*)
{
    uiLog.push_back("retarget");
}

void game_begins()
{
    gameRunning = 1;
    uiLog.push_back("game_started running=" + std::to_string(gameRunning.load()));
}

void sound_stop()
{
    uiLog.push_back("sound_stop running=" + std::to_string(gameRunning.load()));
}

void fb_release()
{
    uiLog.push_back("fb_release running=" + std::to_string(gameRunning.load()));
}

int fb_init()
{
    uiLog.push_back("fb_init");
    return 0;
}

Screen* fb_get_screen()
{
    return &screen;
}

TempRoot::TempRoot()
{
    char tmpl[] = "/tmp/pages-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made)
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    // Not left empty on failure: mkdir() and write() would then build their paths in the real
    // root.
    dir_ = made ? made : "/nonexistent";
    paths_set_root(dir_);
    uiLog.clear();
}

TempRoot::~TempRoot()
{
    paths_set_root("");
    if (chdir("/") != 0)
        ADD_FAILURE() << "chdir /";
    // The error_code form reports a failed removal here instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TempRoot::game(const std::string& rel) const
{
    std::string base = sys_path(PATH_SDCARD_GAME_DIR);
    return rel.empty() ? base : base + "/" + rel;
}

void TempRoot::mkdir(const std::string& fixed_rel) const
{
    std::filesystem::create_directories(dir_ + fixed_rel);
}

void TempRoot::write(const std::string& fixed_rel, const std::string& data) const
{
    // Plain joining, so fixed_rel needs its leading slash; without it the name would land beside
    // the temporary directory.
    std::filesystem::path p = dir_ + fixed_rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}
