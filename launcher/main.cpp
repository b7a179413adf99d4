#include "launcher/main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

#include "display/screen.h"
#include "graphics/draw.h"
#include "launcher/input.h"
#include "launcher/menu.h"
#include "launcher/observer.h"
#include "launcher/pages.h"
#include "launcher/sd_monitor.h"
#include "launcher/state.h"
#include "pages/browser.h"
#include "pages/testmode.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/shell.h"

std::atomic<uint32_t> mainLoopPasses{0};
std::atomic<int> inputWaiting{0};

namespace {

struct ThreadStart {
    ThreadFn fn;
    int arg;
};

void* thread_entry(void* p)
{
    auto* start = static_cast<ThreadStart*>(p);
    start->fn(start->arg);
    std::free(start);
    return nullptr;
}

}  // namespace

pthread_t* thread_start(ThreadFn fn, int arg)
{
    auto* handle = static_cast<pthread_t*>(std::calloc(1, sizeof(pthread_t)));
    auto* start = static_cast<ThreadStart*>(std::calloc(1, sizeof(ThreadStart)));
    if (!handle || !start) {
        std::free(handle);
        std::free(start);
        return nullptr;
    }
    start->fn = fn;
    start->arg = arg;
    if (int err = pthread_create(handle, nullptr, thread_entry, start); err != 0) {
        std::free(handle);
        std::free(start);
        errno = err;
        return nullptr;
    }
    return handle;
}

void game_begins()
{
    gameRunning = 1;
    input_game_started();
    menu_screen_lost();  // the game has the display, and the Screen is made anew
}

// The logo path goes into double quotes as on the console; a path with a
// character that double quotes do not protect is quoted for the shell instead.
static void add_logo_path(ShellLine* line, const char* path)
{
    if (std::strpbrk(path, "\"$`\\")) {
        shell_line_add_quoted(line, path);
        return;
    }
    shell_line_add(line, "\"");
    shell_line_add(line, path);
    shell_line_add(line, "\"");
}

void play_logo_video()
{
    SysPath logo = sys_path(PATH_LOGO_VIDEO);
    if (access(logo.c_str(), F_OK) != 0) {
        puts("----logo.mp4 file don't exists----");
        return;
    }
    ShellLine cmd;
    shell_line_start(&cmd, "");
    shell_line_add_path(&cmd, PATH_FFPLAY);
    shell_line_add(&cmd, " -x 1280 -y 720 -hide_banner -nostats -fs -vcodec h264 -autoexit ");
    add_logo_path(&cmd, logo.c_str());
    shell_line_add(&cmd, " ");
    run_shell(cmd);
}

void launcher_startup()
{
    load_image(image_path("messagebox_sel.png").c_str(), &selectBox, 0, 0, 0);
    load_image(image_path("background.jpg").c_str(), &menuBackground, 0, 0, 1);
    for (int n = 0; n < 6; n++)
        load_image(image_path("game_%d.png", n).c_str(), &gameImages[n], menuPositions[n][0], menuPositions[n][1], 0);
    play_logo_video();
    drm_present(drm_next_fb());
    show_image(image_path("legal.jpg").c_str());
    sleep_ms(3000);
    dialogDrawn = 0;
    shownGame = 0;
    draw_menu();
    run_shell("sync &");
    drop_caches();
}

// How long the main loop waits between two tries to bring back a display
// that could not be set up again after a game, in launcher time.
static constexpr uint32_t SCREEN_RETRY_MS = 1000;
static bool screenLost = false;
static uint32_t screenTriedAt = 0;

// A display that could not be set up again after a game leaves the Screen
// zero, and nothing may be drawn while it is: the pass then only tries
// fb_init again, once every SCREEN_RETRY_MS (fb_init reports the first
// failure only). Once it succeeds the text target follows the new back
// buffer and what the pass shows is drawn anew: the menu or its preview, the
// dialog, the browser's list. No other page can have been on screen when the
// display went (games start from the menu and the browser), and pages are
// ticked only by passes, so their own redraw flags are still set.
static bool screen_back(uint32_t now)
{
    if (fb_get_screen()->pixels) {
        screenLost = false;
        return true;
    }
    if (!screenLost) {
        screenLost = true;
        screenTriedAt = now;
        return false;
    }
    if (now - screenTriedAt <= SCREEN_RETRY_MS)
        return false;
    screenTriedAt = now;
    if (fb_init() != 0)
        return false;
    screenLost = false;
    graphics_retarget(fb_get_screen());
    menu_screen_lost();
    if (sdCardExist == 0)
        menuRedraw = 1;
    else
        dialogDrawn = 0;
    browserDrawn = 0;
    return true;
}

static bool idle_expired(uint32_t now)
{
    uint32_t since = idleSince;
    return since != 0 && now - since > ELAPSED_LIMIT_IDLE_MS;
}

// The menu's picture is not the one asked for.
static bool menu_due()
{
    return menuRedraw == 1 || shownGame != wantedGame;
}

void main_loop_pass(uint32_t now)
{
    if (gameRunning != 0)
        return;
    mainLoopPasses++;
    if (!screen_back(now))
        return;

    if (sdCardExist == 0) {
        if (cardOverlay == 1) {
            cardOverlay = 0;
            if (curPage)
                close_page();
            pageReady = 0;
            menuRedraw = 1;
            dialogChoice = 0;
            dialogDrawn = 0;
        }
        if (menu_due()) {
            shownGame = static_cast<uint8_t>(wantedGame.load());
            if (previewMode == 0)
                update_menu();
            else
                show_preview();
            menuRedraw = 0;
            idleSince = now;
        }
        if (previewMode == 0) {
            if (idle_expired(now)) {
                previewMode = 1;
                wantedGame = shownGame.load();
                menuRedraw = 1;
                idleSince = now;
            }
        } else if (idle_expired(now)) {
            set_launch_game(shownGame);
            launch_builtin_game();
        }
    } else {
        if (const Page* page = curPage) {
            if (pageReady == 1)
                page->tick();
        } else if (test_marker_present()) {
            switch_page(&testmodePage);
            cardOverlay = 1;
        } else if (dialogDrawn == 0) {
            dialogDrawn = 1;
            draw_storage_dialog();
            cardOverlay = 1;
        }
    }
    screen_update();
}

void main_loop_step()
{
    if (gameRunning != 0)
        return;
    std::lock_guard<std::mutex> lock(uiLock);
    // The time is taken under the lock: a game started by the other thread
    // may have kept the lock for minutes.
    main_loop_pass(get_time_ms());
}

bool main_loop_nothing_due()
{
    if (gameRunning != 0)
        return true;
    // Passes keep trying to bring a lost display back.
    if (!fb_get_screen()->pixels)
        return false;
    if (sdCardExist == 0)
        return cardOverlay != 1 && !menu_due() && !idle_expired(get_time_ms());
    if (curPage)
        return pageReady == 1;
    return !test_marker_present() && dialogDrawn != 0;
}

bool launcher_game_running()
{
    return gameRunning != 0;
}

// Start-up draws and brings the display up without uiLock (no other thread
// draws yet); only from the main loop on is the Screen written under it.
static std::atomic<bool> mainLoopStarted{false};

bool launcher_look(LauncherRest* out)
{
    if (!mainLoopStarted || !uiLock.try_lock())
        return false;
    out->passes = mainLoopPasses;
    out->gameRunning = gameRunning != 0;
    out->inputWaiting = inputWaiting == 1;
    out->nothingDue = main_loop_nothing_due();
    out->screenDown = fb_get_screen()->pixels == nullptr;
    uiLock.unlock();
    return true;
}

// Blocks of at least this size are mapped on their own, so that each is
// given back to the system when it is freed: a picture shown and freed again
// (the legal and preview pictures, the browser's when it is left) and the
// libraries' working memory for a decode. By default the C library raises
// the threshold to the largest such block freed so far (up to 32 MiB on a
// 64-bit PC, 512 KiB on the 32-bit console) and serves the blocks below it
// from a heap, which keeps freed pages while anything allocated after them
// lives, and so while a game runs. malloc_trim would not reach them all: it
// gives back the top of the main thread's heap only, and pictures are also
// loaded on the input thread (and launcher-sim runs this whole function on a
// thread of its own). Fixed, the threshold also makes both builds alike.
static constexpr int LARGE_BLOCK_BYTES = 128 * 1024;

int launcher_main()
{
    // Line buffering keeps the launcher's messages in order with those of the
    // scripts it runs when standard output is a pipe or a log file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);

    if (fb_init() != 0)
        return 0;
    launcher_startup();
    screen_update();
    graphics_init(fb_get_screen());

    // Without either thread the menu would stay on the screen, deaf to the
    // keys or the card, and the launcher would never end: it ends with a
    // failure status instead, so that init starts it again.
    const struct {
        ThreadFn fn;
        const char* name;
    } workers[] = {{sd_monitor_thread, "sd_monitor_thread"}, {input_thread, "input_thread"}};
    for (const auto& w : workers) {
        if (!thread_start(w.fn, 0)) {
            fprintf(stderr, "main: cannot start %s: %s\n", w.name, strerror(errno));
            return 1;
        }
    }

    sdCardExist = probe_sd_card() ? 1 : 0;
    printf("%s sdCardExist=%d\n", "main", sdCardExist.load());
    idleSince = get_time_ms();

    mainLoopStarted = true;
    for (;;) {
        main_loop_step();
        sleep_ms(5);
    }
}
