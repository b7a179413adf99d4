/*
 * Replaces the launcher's display, drawing, menu, thread and page functions with versions that log
 * each call and change only the shared state their callers look at. Most go through record(),
 * which appends under a lock because the thread functions log from their own threads. Tests set
 * the switches first, run the launcher code, then read the lines back.
 */
#include "core/doubles.h"

#include <cstdio>
#include <linux/input-event-codes.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "display/screen.h"
#include "graphics/draw.h"
#include "graphics/surface.h"
#include "launcher/input.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/pages.h"
#include "launcher/sd_monitor.h"
#include "pages/browser.h"
#include "pages/testmode.h"

// Code that reads this directly does so without callsLock, so threads that may still record have
// to be finished first.
std::vector<std::string> calls;
bool calls_with_time = false;
int fake_fb_init_result = 0;
bool fake_marker_present = false;
bool fake_card_probe = false;

static std::mutex callsLock;

static void record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(callsLock);
    // With the stamp a line reads "1000 draw_menu 3". The clock is read under the lock, so stamps
    // follow the order of the lines.
    calls.push_back(calls_with_time ? std::to_string(get_time_ms()) + " " + line : line);
}

void calls_clear()
{
    std::lock_guard<std::mutex> lock(callsLock);
    calls.clear();
}

std::vector<std::string> calls_matching(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(callsLock);
    std::vector<std::string> out;
    for (const auto& c : calls) {
        std::string body = c;
        // Drops the stamp, so "1000 draw_menu 3" is matched as "draw_menu 3". calls_with_time must
        // still be as it was when the lines were recorded, or an unstamped line would lose its
        // first word.
        if (calls_with_time)
            body = c.substr(c.find(' ') + 1);
        if (body.rfind(prefix, 0) == 0)
            out.push_back(body);
    }
    return out;
}

// Display.
static uint32_t pixels[4];
// Serves only as a recognisable address; it is compared in drm_present() and never dereferenced
// here.
static DrmBo* const fakeBo = reinterpret_cast<DrmBo*>(&pixels[0]);

// The numbers belong together: 2 pixels of 32 bits make a line of 8 bytes, and 2 lines fill the 4
// words of pixels.
static Screen live_screen()
{
    Screen s{};
    s.pixels = pixels;
    s.width = s.var.xres = 2;
    s.height = s.var.yres = 2;
    s.var.bits_per_pixel = 32;
    s.fix.line_length = 8;
    return s;
}

// Up from the start, as after start-up.
static Screen screen = live_screen();

void fake_screen_up()
{
    screen = live_screen();
}

int fb_init()
{
    record("fb_init");
    if (fake_fb_init_result != 0) {
        puts("fb_init failed.");
        // Leaves the pixels pointer null, by which callers can tell that the display is down.
        screen = Screen{};
        return -1;
    }
    screen = live_screen();
    return 0;
}
Screen* fb_get_screen() { return &screen; }
void fb_release() { record("fb_release"); screen = Screen{}; }
void fb_update(Screen*) {}
DrmBo* drm_next_fb() { record("drm_next_fb"); return fakeBo; }
void drm_present(DrmBo* bo) { record(bo == fakeBo ? "drm_present next" : "drm_present other"); }

// Drawing.
int load_image(const char* path, Surface* s, int32_t x, int32_t y, uint8_t convert)
{
    record("load_image " + std::string(path) + " " + std::to_string(x) + " " + std::to_string(y) +
           " " + std::to_string(convert));
    // Only the position is filled in; the path is not opened, so a missing picture succeeds too.
    s->x = x;
    s->y = y;
    return 0;
}
void show_image(const char* path) { record("show_image " + std::string(path)); }
void screen_update() { record("screen_update"); }
int graphics_init(const Screen*) { record("graphics_init"); return 0; }
// A null Screen, or one without pixels as after fb_release(), is logged as dead.
void graphics_retarget(const Screen* s) { record(s && s->pixels ? "graphics_retarget" : "graphics_retarget dead"); }
int browserDrawn = 0;

// Menu.
const int32_t menuPositions[6][2] = {{90, 188}, {359, 190}, {650, 191}, {87, 418}, {364, 418}, {627, 418}};
void draw_menu() { record("draw_menu " + std::to_string(shownGame.load())); }
void update_menu() { record("update_menu " + std::to_string(shownGame.load())); }
void menu_screen_lost() {}
void show_preview() { record("show_preview"); }
void draw_storage_dialog()
{
    record("draw_storage_dialog");
    // Zero switches the main loop's idle timer off.
    idleSince = 0;
}
void launch_builtin_game()
{
    record("launch_builtin_game " + std::to_string(launchGame.load()));
    // The game starts and ends within this call, so the caller finds gameRunning at 0 again, with
    // preview mode and the idle timer off.
    gameRunning = 1;
    previewMode = 0;
    idleSince = 0;
    gameRunning = 0;
}

// Threads and the card.
std::atomic<long> monitor_thread_id{0};
std::atomic<long> input_thread_id{0};
std::function<void()> in_input_thread;

void sd_monitor_thread(int arg)
{
    // Stored before the line is recorded, so a test that finds the line can rely on the id.
    monitor_thread_id = syscall(SYS_gettid);
    record("sd_monitor_thread " + std::to_string(arg));
}
void input_thread(int arg)
{
    input_thread_id = syscall(SYS_gettid);
    record("input_thread " + std::to_string(arg));
    // A plain std::function without a lock, so it must be set before the thread starts.
    if (in_input_thread)
        in_input_thread();
}
void input_game_started() { record("input_game_started"); }
bool probe_sd_card() { record("probe_sd_card"); return fake_card_probe; }
int test_marker_present() { return fake_marker_present ? 1 : 0; }

// The test-mode page, as the main loop's card branch enters it.
static int tm_enter(int arg) { record("testmode.enter " + std::to_string(arg)); return 0; }
static int tm_leave() { record("testmode.leave"); return 0; }
static int tm_key(int code, int value)
{
    record("testmode.key " + std::to_string(code) + " " + std::to_string(value));
    // Returns 1 only for the press of BTN_TR; its release (0) and repeat (2) return 0 like other
    // keys.
    return code == BTN_TR && value == 1;
}
static int tm_tick() { record("testmode.tick"); return 0; }
// Leave and tick have the same signature, so swapping them here would still compile.
const Page testmodePage = {"testmode", tm_enter, tm_leave, tm_key, tm_tick};
