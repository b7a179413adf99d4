/*
 * Turns calls on the graphics, display, audio and page functions into text lines in one vector
 * under logLock, which a test then takes or filters. Setters steer the outcome: the result of
 * fb_init, the time fb_release adds to the test clock, a callback from sound_play and the busy
 * time of page operations. One static Screen carries the up or down state in its pixels pointer:
 * double_screen_up sets it, fb_release clears it, and fullscreen_opaque and graphics_retarget read
 * it. Page operations also pass through PageOp, which counts them and notices overlaps before the
 * line is logged.
 */
#include "doubles.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <linux/input-event-codes.h>
#include <map>
#include <mutex>

#include "audio/sound.h"
#include "display/screen.h"
#include "graphics/draw.h"
#include "graphics/surface.h"
#include "launcher/main.h"
#include "pages/browser.h"
#include "pages/testmode.h"
#include "pages/testqa.h"
#include "support/platform_test.h"

namespace {

std::mutex logLock;
std::vector<std::string> log;
int fbInitResult = 0;
std::atomic<uint32_t> gameDurationMs{0};
std::function<void()> onSoundPlay;

std::atomic<int> pageOpWorkUs{0};
std::atomic<int> pageOpsInside{0};
// This and pageOpCounts are never set back here, so a test that wants only its own share compares
// the values before and after.
std::atomic<int> pageOverlaps{0};
long pageOpsPlain = 0;  // unguarded on purpose: a data race when ops meet
std::mutex pageCountLock;
std::map<std::string, int> pageOpCounts;

// Brackets one page operation: notes another one running meanwhile, and
// takes the configured time.
struct PageOp {
    explicit PageOp(const char* op)
    {
        // fetch_add gives the count before the increase: the first operation in sees 0, one that
        // arrives while it runs sees 1. A meeting of two is thus counted once, by the later one.
        if (pageOpsInside.fetch_add(1) != 0)
            pageOverlaps++;
        pageOpsPlain++;
        {
            std::lock_guard<std::mutex> lock(pageCountLock);
            pageOpCounts[op]++;
        }
        // Spins on the steady clock, not the test clock, so the operation takes real time even
        // while the test clock stands still.
        if (int us = pageOpWorkUs) {
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    }
    ~PageOp() { pageOpsInside.fetch_sub(1); }
};
Screen screen{};
uint32_t screenPixels[4];

void record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(logLock);
    log.push_back(line);
}

// Compares addresses, not contents: a copy of menuBackground would be logged as "other".
std::string surface_name(const Surface* s)
{
    if (s == &menuBackground)
        return "background";
    if (s == &selectBox)
        return "selectbox";
    for (int i = 0; i < 6; i++)
        if (s == &gameImages[i])
            return "game" + std::to_string(i);
    return "other";
}

// The operations get no argument that says which page they serve, so the name is a template
// argument and each page has its own set of functions. Such an argument can't be a string literal,
// hence the named arrays below.
template <const char* Name>
struct PageOps {
    static int enter(int arg)
    {
        PageOp op("enter");
        record(std::string(Name) + ".enter " + std::to_string(arg));
        return 0;
    }
    static int leave()
    {
        PageOp op("leave");
        record(std::string(Name) + ".leave");
        return 0;
    }
    static int handle_key(int code, int value)
    {
        PageOp op("key");
        record(std::string(Name) + ".key " + std::to_string(code) + " " + std::to_string(value));
        // Only the press counts: code 311 (BTN_TR) with value 1 gives 1, its release with value 0
        // gives 0.
        return code == BTN_TR && value == 1 ? 1 : 0;
    }
    static int tick()
    {
        PageOp op("tick");
        record(std::string(Name) + ".tick");
        return 0;
    }
};

constexpr char testmodeName[] = "testmode";
constexpr char testqaName[] = "testqa";
constexpr char browserName[] = "browser";
constexpr char probeName[] = "probe";

// Filled by position, so the order here must follow the fields of Page.
template <const char* Name>
constexpr Page make_page()
{
    return Page{Name, PageOps<Name>::enter, PageOps<Name>::leave, PageOps<Name>::handle_key,
                PageOps<Name>::tick};
}

} // namespace

std::vector<std::string> calls_take()
{
    std::lock_guard<std::mutex> lock(logLock);
    std::vector<std::string> out;
    // Swapping under the lock means that a line from another thread lands either in this result or
    // in the next take, and none is lost.
    out.swap(log);
    return out;
}

void calls_clear()
{
    calls_take();
}

std::vector<std::string> calls_matching(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(logLock);
    std::vector<std::string> out;
    // The prefix has to end at a space or at the end of the line: "blit_image" finds "blit_image
    // background" but not "blit_image_at game0 10 20". The size is checked first, so the index
    // stays inside the line.
    for (const std::string& line : log)
        if (line.compare(0, prefix.size(), prefix) == 0 &&
            (line.size() == prefix.size() || line[prefix.size()] == ' '))
            out.push_back(line);
    return out;
}

void double_fb_init_result(int result)
{
    fbInitResult = result;
}

void double_screen_up()
{
    // The 2 x 2 size matches the four entries of screenPixels; a larger screen needs a larger
    // array.
    screen.pixels = screenPixels;
    screen.width = 2;
    screen.height = 2;
}

void double_game_duration_ms(uint32_t ms)
{
    gameDurationMs = ms;
}

void double_on_sound_play(std::function<void()> fn)
{
    onSoundPlay = std::move(fn);
}

void double_page_op_work_us(int us)
{
    pageOpWorkUs = us;
}

int double_page_overlaps()
{
    return pageOverlaps;
}

int double_page_ops(const std::string& op)
{
    std::lock_guard<std::mutex> lock(pageCountLock);
    // An operation that has not run yet, or a misspelt name, gives 0, as the map inserts a zero
    // entry for it.
    return pageOpCounts[op];
}

const Page testmodePage = make_page<testmodeName>();
const Page testqaPage = make_page<testqaName>();
const Page browserPage = make_page<browserName>();
// A const at namespace scope is private to its source file by default; the extern declaration in
// doubles.h is what lets the tests link to this one.
const Page probePage = make_page<probeName>();
int browserDrawn = 0;

// graphics/surface
int load_image(const char* path, Surface*, int32_t x, int32_t y, uint8_t convert)
{
    record("load_image " + std::string(path) + " " + std::to_string(x) + " " + std::to_string(y) +
           " " + std::to_string(convert));
    return 0;
}
void surface_free(Surface*) {}
void blit_fullscreen(const Surface* s) { record("blit_fullscreen " + surface_name(s)); }
void blit_fullscreen_rect(const Surface* s, int32_t x, int32_t y, int32_t w, int32_t h)
{
    record("blit_fullscreen_rect " + surface_name(s) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(w) + " " + std::to_string(h));
}
// The background covers the screen whenever there is one.
bool fullscreen_opaque(const Surface*) { return screen.pixels != nullptr; }
void blit_image(const Surface* s) { record("blit_image " + surface_name(s)); }
void blit_image_at(const Surface* s, int32_t x, int32_t y)
{
    record("blit_image_at " + surface_name(s) + " " + std::to_string(x) + " " + std::to_string(y));
}
void fill_screen(uint32_t value)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%08x", value);
    record(std::string("fill_screen ") + hex);
}
void show_image(const char* path) { record("show_image " + std::string(path)); }
void screen_update() {}

// graphics/draw
int graphics_init(const Screen*) { return 0; }
void graphics_retarget(const Screen* s)
{
    // Logs the state at the moment of the call, so the line shows whether the screen was up when
    // drawing was pointed at it.
    record(std::string("graphics_retarget ") + (s && s->pixels ? "live" : "dead"));
}
void set_colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    record("set_colour " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) +
           " " + std::to_string(a));
}
int32_t draw_text(const char* text, int32_t x, int32_t y, uint8_t bold)
{
    record("draw_text " + std::string(text) + " @" + std::to_string(x) + "," + std::to_string(y) +
           " " + std::to_string(bold));
    return y + 32;
}

// display/screen
int fb_init()
{
    record("fb_init");
    // A failing result leaves the screen as it was, so after fb_release it stays down.
    if (fbInitResult == 0)
        double_screen_up();
    return fbInitResult;
}
Screen* fb_get_screen() { return &screen; }
void fb_release()
{
    record("fb_release");
    if (uint32_t ms = gameDurationMs)
        test_clock_advance_ms(ms);
    // Clears the contents, but the object stays: pointers from fb_get_screen remain valid and now
    // show null pixels.
    std::memset(&screen, 0, sizeof screen);
}
DrmBo* drm_next_fb() { return nullptr; }
void drm_present(DrmBo*) {}

// audio/sound
int sound_load_effect(int id)
{
    record("sound_load_effect " + std::to_string(id));
    return 0;
}
void sound_play()
{
    record("sound_play");
    // logLock is free again by now, so the callback may itself read or take the log.
    if (onSoundPlay)
        onSoundPlay();
}
void sound_stop() { record("sound_stop"); }
