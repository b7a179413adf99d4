// Stand-in for graphics/surface: pictures are their file names.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/screen.h"
#include "graphics/surface.h"
#include "support/doubles.h"

namespace {

// Surfaces that hold a name: double_surface_holds adds one, release takes one off.
std::atomic<int> liveSurfaces{0};

std::string name_of(const Surface* s)
{
    // pixels holds a NUL-terminated name here rather than colours, so it reads as a C string.
    return s->pixels ? reinterpret_cast<const char*>(s->pixels) : "(none)";
}

std::string at(int32_t x, int32_t y)
{
    return " " + std::to_string(x) + " " + std::to_string(y);
}

void release(Surface* s)
{
    // The surface is cleared at the end, so a second release finds null pixels and does not lower
    // the count again.
    if (s->pixels)
        liveSurfaces--;
    std::free(s->pixels);
    *s = Surface{};
}

}  // namespace

void double_surface_holds(Surface* s, const std::string& picture, int32_t x, int32_t y)
{
    // Frees the name held before, so s must already be initialised.
    release(s);
    *s = Surface{1, 1, nullptr, reinterpret_cast<uint8_t*>(strdup(picture.c_str())), nullptr, x, y};
    liveSurfaces++;
}

int double_live_surfaces()
{
    return liveSurfaces;
}

int load_image(const char* path, Surface* s, int32_t x, int32_t y, uint8_t convert)
{
    record_call("load_image " + std::string(path) + at(x, y) + " " + std::to_string(convert));
    // A surface that already holds a picture keeps it and its position; the call is only recorded.
    // Otherwise the name is what follows the last slash: "/data/a.png" becomes "a.png".
    if (!s->pixels) {
        const char* base = std::strrchr(path, '/');
        double_surface_holds(s, base ? base + 1 : path, x, y);
    }
    return 0;
}

void surface_free(Surface* s)
{
    // Recorded before the release, which clears the name that name_of reads.
    record_call("surface_free " + name_of(s));
    release(s);
}

void blit_fullscreen(const Surface* s)
{
    record_call("blit_fullscreen " + name_of(s));
}

void blit_fullscreen_rect(const Surface* s, int32_t x, int32_t y, int32_t w, int32_t h)
{
    record_call("blit_fullscreen_rect " + name_of(s) + at(x, y) + at(w, h));
}

// A picture covers the screen whenever there is one.
bool fullscreen_opaque(const Surface* s)
{
    return s->pixels && fb_get_screen()->pixels;
}

void blit_image(const Surface* s)
{
    record_call("blit_image " + name_of(s) + at(s->x, s->y));
}

void blit_image_at(const Surface* s, int32_t x, int32_t y)
{
    record_call("blit_image_at " + name_of(s) + at(x, y));
}

void blit_image_at_rect(const Surface* s, int32_t x, int32_t y, int32_t rx, int32_t ry, int32_t rw, int32_t rh)
{
    record_call("blit_image_at_rect " + name_of(s) + at(x, y) + at(rx, ry) + at(rw, rh));
}

void fill_screen(uint32_t value)
{
    char hex[16];
    // Padded to eight digits, so 0xff is logged as 000000ff.
    std::snprintf(hex, sizeof hex, "%08x", value);
    record_call(std::string("fill_screen ") + hex);
}

void show_image(const char* path)
{
    record_call("show_image " + std::string(path));
}

void screen_update()
{
    record_call("screen_update");
}
