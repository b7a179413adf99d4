// Stand-in for display/screen.
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "display/screen.h"
#include "support/doubles.h"

namespace {

std::mutex screenLock;
int fbInitResult = 0;
uint32_t width = 2, height = 2;
// A deque keeps the earlier buffers where they are while new ones are added.
std::deque<std::vector<uint32_t>> buffers;
Screen screen{};
// What drm_next_fb hands out; drm_present tells it from anything else.
char nextFb;

void screen_up()
{
    std::lock_guard<std::mutex> lock(screenLock);
    buffers.emplace_back(size_t(width) * height, 0u);
    screen = Screen{};
    screen.pixels = buffers.back().data();
    screen.width = screen.var.xres = width;
    screen.height = screen.var.yres = height;
    screen.var.bits_per_pixel = 32;
    screen.fix.line_length = width * 4;
    screen.bytes_per_pixel = 4;
}

// Up from the start, as after start-up.
const bool upAtStart = (screen_up(), true);

}  // namespace

void double_fb_init_result(int result)
{
    fbInitResult = result;
}

void double_screen_up()
{
    screen_up();
}

void double_screen_size(uint32_t w, uint32_t h)
{
    width = w;
    height = h;
}

int fb_init()
{
    record_call("fb_init");
    if (fbInitResult != 0) {
        std::puts("fb_init failed.");
        screen = Screen{};
        return fbInitResult;
    }
    screen_up();
    return 0;
}

Screen* fb_get_screen()
{
    return &screen;
}

void fb_release()
{
    record_call("fb_release");
    screen = Screen{};
}

void fb_update(Screen*) {}

DrmBo* drm_next_fb()
{
    record_call("drm_next_fb");
    return reinterpret_cast<DrmBo*>(&nextFb);
}

void drm_present(DrmBo* bo)
{
    record_call(bo == reinterpret_cast<DrmBo*>(&nextFb) ? "drm_present next" : "drm_present other");
}
