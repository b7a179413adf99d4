#include "pages/browser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/input-event-codes.h>
#include <strings.h>
#include <unistd.h>

#include "audio/sound.h"
#include "display/screen.h"
#include "graphics/draw.h"
#include "graphics/surface.h"
#include "launcher/main.h"
#include "launcher/state.h"
#include "pages/game_tree.h"
#include "platform/no_memory.h"
#include "platform/paths.h"
#include "platform/shell.h"

// 0 means that a repaint is owed; the tick sets it to 1 once the list is drawn.
int browserDrawn = 0;
static Surface browserBg{};
static Surface listSel{};

static const int ROWS = 20;

// What the back buffer holds of the list, so that a move within the page
// redraws only the two rows whose highlight changed: the level and page drawn
// whole over a background that covered the whole back buffer, the selection
// drawn last, and the Screen memory it went into. level is null when the back
// buffer may hold anything else. Touched under uiLock only (handle_key and
// tick both run under it).
struct ListOnScreen {
    const DirNode* level;
    int first;             // index of the page's first entry
    const DirEntry* head;  // that entry
    int sel;
    const uint32_t* pixels;
    uint32_t width, height;
};
static ListOnScreen shown{};

static void forget_list()
{
    shown.level = nullptr;
}

int browser_next_sel(int code, int sel, int count)
{
    // An empty level keeps its selection at 0 rather than wrapping to -1.
    if (count <= 0)
        return 0;
    // Index of the first entry on the last page: 40 for 45 entries.
    int last_page = ((count - 1) / ROWS) * ROWS;
    switch (code) {
    case KEY_DOWN:
        return sel < count - 1 ? sel + 1 : 0;
    case KEY_UP:
        return sel > 0 ? sel - 1 : count - 1;
    case KEY_LEFT:
        if (sel >= ROWS)
            return sel - ROWS;
        // Wraps from the first page to the same row of the last, or to the last entry if that row
        // is missing: with 45 entries, 3 goes to 43 and 12 to 44.
        return std::min(last_page + sel, count - 1);
    case KEY_RIGHT:
        if (sel + ROWS <= count - 1)
            return sel + ROWS;
        // The next page is too short for this row, so its first entry is taken: with 45 entries,
        // 30 goes to 40. From the last page the row is kept on the first, 43 going to 3.
        if (sel < last_page)
            return last_page;
        return sel % ROWS;
    default:
        return sel;
    }
}

RomSystem rom_system(const char* name)
{
    struct Row {
        const char* texts[4];
        RomSystem system;
    };
    static const Row rows[] = {
        {{"nes", "fds"}, {1, "nes.cfg"}}, {{"bin", "smd", "gg", "gen"}, {2, "md.cfg"}},
        {{"sfc", "smc"}, {3, "sfc.cfg"}}, {{"gba", "gbc", "gb"}, {4, "gba.cfg"}},
        {{"a26"}, {5, "a2600.cfg"}},      {{"a78"}, {6, "a7800.cfg"}},
    };
    if (const char* dot = std::strrchr(name, '.')) {
        for (const Row& row : rows)
            for (const char* text : row.texts)
                if (text && strcasestr(dot + 1, text))
                    return row.system;
    }
    return {0, ""};
}

std::string rom_command(int index, const std::string& cfg_path, const std::string& rom_path)
{
    // Quoting keeps a path with spaces or quotes a single argument of the script.
    return shell_path(PATH_START_SDCARD_SH) + " " + std::to_string(index) + " " + shell_quote(cfg_path) + " " +
           shell_quote(rom_path);
}

size_t rom_command_limit()
{
    // The kernel's limit on one execve argument (MAX_ARG_STRLEN, 32 pages),
    // which the shell's "-c" string must fit, terminator included.
    long page = sysconf(_SC_PAGESIZE);
    // With 4096-byte pages this is 131071 characters.
    return static_cast<size_t>(page > 0 ? page : 4096) * 32 - 1;
}

static void open_subdirectory(DirNode* level, const DirEntry* entry)
{
    DirNode* sub = dir_node_open(level->path + "/" + entry->name);
    if (!sub)
        return;
    level->child = sub;
    sub->parent = level;
    browserCur = sub;
}

static void start_game(DirNode* level, const DirEntry* entry)
{
    RomSystem system = rom_system(entry->name);
    if (system.index == 0)
        std::puts(" unknow game file!");
    std::string cfg = std::string(sys_path(PATH_RETROARCH_DIR).c_str()) + "/" + system.cfg;
    if (access(cfg.c_str(), F_OK) != 0)
        cfg = sys_path(PATH_RETROARCH_CFG).c_str();
    std::string rom = level->path + "/" + entry->name;
    std::string command = rom_command(system.index, cfg, rom);
    // Refused whole rather than cut: the script must get the path it names.
    if (command.size() > rom_command_limit()) {
        std::printf("rom path too long (%zu bytes), not started\n", rom.size());
        return;
    }
    // Every string is built before gameRunning is set, so that running out
    // of memory can only stop the launch before it begins (drop_caches()
    // builds its own and never throws).
    game_begins();
    sound_stop();
    // The display is the game's whole while it runs (as for the built-in
    // games): no buffer, no plane and no DRM master of the launcher's.
    fb_release();
    run_shell(command);

    // The display comes back on whatever the game left.
    fb_init();
    graphics_retarget(fb_get_screen());
    run_shell("sync &");
    drop_caches();
    forget_list();
    browserDrawn = 0;
    gameRunning = 0;
}

void browser_activate(DirNode* level)
{
    // Opening a subdirectory or running a game: the next frame is drawn whole.
    forget_list();
    if (!level)
        return;
    DirEntry* entry = dir_entry_at(level, level->sel);
    if (!entry)
        return;
    no_memory_guard(entry->name, [level, entry] {
        if (entry->kind == ENTRY_DIR)
            open_subdirectory(level, entry);
        else if (entry->kind == ENTRY_GAME)
            start_game(level, entry);
    });
}

static int browser_enter(int)
{
    forget_list();
    browserDrawn = 1;
    load_image(image_path("browser_bg.jpg").c_str(), &browserBg, 0, 0, 1);
    load_image(image_path("list_sel.png").c_str(), &listSel, 0, 60, 0);
    blit_fullscreen(&browserBg);
    browser_tree_open();
    browserDrawn = 0;
    return 0;
}

static int browser_leave()
{
    forget_list();
    browser_tree_close();
    surface_free(&browserBg);
    surface_free(&listSel);
    // The scans leave the working directory on the card.
    if (chdir("/") != 0)
        std::printf("chdir /: %s\n", std::strerror(errno));
    return 0;
}

static bool at_root(const DirNode* level)
{
    return strcasecmp(level->path.c_str(), sys_path(PATH_SDCARD_GAME_DIR).c_str()) == 0;
}

static int browser_handle_key(int code, int value)
{
    DirNode* level = browserCur;
    if (!level || value != 1)
        return 0;
    switch (code) {
    case KEY_DOWN:
    case KEY_UP:
    case KEY_LEFT:
    case KEY_RIGHT:
        level->sel = browser_next_sel(code, level->sel, level->count);
        break;
    case BTN_SOUTH:
        if (level->count > 0)
            browser_activate(level);
        break;
    case BTN_EAST:
        if (at_root(level))
            return 0;
        forget_list();
        browserCur = dir_node_close(level);
        break;
    default:
        return 0;
    }
    browserDrawn = 0;
    return 0;
}

static int32_t row_top(int row)
{
    return 60 + 30 * row;
}

static void draw_list_whole(DirNode* level)
{
    blit_fullscreen(&browserBg);
    forget_list();
    if (!level)
        return;
    const int first = (level->sel / ROWS) * ROWS;
    const DirEntry* head = level->count > 0 ? dir_entry_at(level, first) : nullptr;
    const DirEntry* e = head;
    for (int i = 0; i < ROWS && e && first + i < level->count; i++, e = e->next) {
        if (i == level->sel % ROWS)
            blit_image_at(&listSel, 0, row_top(i));
        draw_text(e->name, 50, row_top(i), 0);
    }
    const Screen* s = fb_get_screen();
    if (fullscreen_opaque(&browserBg))
        shown = {level, first, head, level->sel, s->pixels, s->width, s->height};
}

// The bar's rectangle at `row` brought to what the whole redraw of the page
// with the selection `sel` gives it: the background restored there, then,
// in the whole redraw's order, every row's bar and text cut to it (a row's
// text may reach into the next row's rectangle).
static void redraw_bar_area(const DirNode* level, int row, int sel)
{
    const int32_t top = row_top(row), width = listSel.width, height = listSel.height;
    if (!listSel.pixels || width <= 0 || height <= 0)
        return;  // no bar: nothing on the page depends on the selection
    blit_fullscreen_rect(&browserBg, 0, top, width, height);
    const DirEntry* e = shown.head;
    for (int i = 0; i < ROWS && e && shown.first + i < level->count; i++, e = e->next) {
        if (i == sel % ROWS)
            blit_image_at_rect(&listSel, 0, row_top(i), 0, top, width, height);
        draw_text_clipped(e->name, 50, row_top(i), 0, 0, top, width, height);
    }
}

// A move within the page that the back buffer shows: the two rows whose
// highlight changed. False when the list must be drawn whole.
static bool redraw_moved(const DirNode* level)
{
    const Screen* s = fb_get_screen();
    if (!level || level != shown.level || !s->pixels || s->pixels != shown.pixels || s->width != shown.width ||
        s->height != shown.height || (level->sel / ROWS) * ROWS != shown.first || !fullscreen_opaque(&browserBg))
        return false;
    if (level->sel != shown.sel) {
        redraw_bar_area(level, shown.sel % ROWS, level->sel);
        redraw_bar_area(level, level->sel % ROWS, level->sel);
        shown.sel = level->sel;
    }
    return true;
}

static int browser_tick()
{
    if (browserDrawn != 0)
        return 0;
    set_colour(255, 255, 255, 255);
    DirNode* level = browserCur;
    if (!redraw_moved(level))
        draw_list_whole(level);
    browserDrawn = 1;
    return 0;
}

const Page browserPage = {"browser", browser_enter, browser_leave, browser_handle_key, browser_tick};
