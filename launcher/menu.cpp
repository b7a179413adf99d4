#include "launcher/menu.h"

#include <linux/input-event-codes.h>

#include "audio/sound.h"
#include "display/screen.h"
#include "graphics/draw.h"
#include "graphics/surface.h"
#include "launcher/main.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "pages/browser.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/shell.h"

const int32_t menuPositions[6][2] = {
    {90, 188}, {359, 190}, {650, 191}, {87, 418}, {364, 418}, {627, 418},
};

int menuCursor = 0;
int menuRow = 0;
uint32_t backPressedAt = 0;
uint8_t suppressLaunch = 1;

namespace {

enum { KEY_RELEASE = 0, KEY_PRESS = 1, KEY_REPEAT = 2 };

// The effect's samples are all with the device when this returns.
void play_effect(int id)
{
    sound_load_effect(id);
    sound_play();
}

void highlight(int game)
{
    menuCursor = game;
    wantedGame = game;
    menuRedraw = 1;
}

// Moves within the row, wrapping at its ends.
void step_right()
{
    if (menuRow == 0)
        highlight(menuCursor <= 1 ? menuCursor + 1 : 0);
    else
        highlight(menuCursor <= 4 ? menuCursor + 1 : 3);
}

void step_left()
{
    if (menuRow == 0)
        highlight(menuCursor > 0 ? menuCursor - 1 : 2);
    else
        highlight(menuCursor > 3 ? menuCursor - 1 : 5);
}

void change_row()
{
    menuRow = menuRow == 0 ? 1 : 0;
    highlight(menuCursor % 3 + (menuRow == 0 ? 0 : 3));
}

// What the back buffer holds of the menu, for update_menu: the game whose
// image was last blended over a whole copy of the background, and the Screen
// memory it went into; game -1 when the back buffer may hold anything else.
// Touched under uiLock only.
struct MenuOnScreen {
    int game;
    const uint32_t* pixels;
    uint32_t width, height;
};
MenuOnScreen onScreen{-1, nullptr, 0, 0};

// After the menu was drawn with `game` highlighted: only a background that
// covered the whole back buffer leaves a frame that the background alone can
// restore.
void remember_menu(unsigned game)
{
    const Screen* s = fb_get_screen();
    if (game < 6 && fullscreen_opaque(&menuBackground))
        onScreen = {int(game), s->pixels, s->width, s->height};
    else
        onScreen.game = -1;
}

bool menu_on_screen()
{
    const Screen* s = fb_get_screen();
    return onScreen.game >= 0 && s->pixels && s->pixels == onScreen.pixels && s->width == onScreen.width &&
           s->height == onScreen.height;
}

void menu_press(int code)
{
    switch (code) {
    case KEY_RIGHT:
    case KEY_LEFT:
    case KEY_UP:
    case KEY_DOWN:
        if (previewMode != 0)
            return;
        play_effect(SOUND_MOVE);
        if (code == KEY_RIGHT)
            step_right();
        else if (code == KEY_LEFT)
            step_left();
        else
            change_row();
        return;
    case BTN_TL:  // back
        backPressedAt = get_time_ms();
        return;
    case BTN_TR:  // select
        if (previewMode == 0) {
            play_effect(SOUND_SELECT);
            previewMode = 1;
            suppressLaunch = 1;
            highlight(menuCursor);
        } else {
            suppressLaunch = 0;
        }
        return;
    default:
        return;
    }
}

}  // namespace

void draw_menu()
{
    blit_fullscreen(&menuBackground);
    unsigned game = shownGame;
    if (game < 6)
        blit_image(&gameImages[game]);
    remember_menu(game);
}

void update_menu()
{
    unsigned game = shownGame;
    if (game >= 6 || !menu_on_screen()) {
        draw_menu();
        return;
    }
    // The back buffer is the background everywhere but in the rectangle of
    // the game shown, so restoring that rectangle gives the bare background,
    // also where the new game's rectangle overlaps it; the new image then
    // blends over exactly what draw_menu would blend it over. Two rectangles
    // written, the frame draw_menu's to the byte.
    const Surface& shown = gameImages[onScreen.game];
    blit_fullscreen_rect(&menuBackground, shown.x, shown.y, shown.width, shown.height);
    blit_image(&gameImages[game]);
    onScreen.game = int(game);
}

void menu_screen_lost()
{
    onScreen.game = -1;
}

void show_preview()
{
    menu_screen_lost();
    if (gameRunning != 0)
        return;
    show_image(image_path("game_prev.jpg").c_str());
}

void draw_storage_dialog()
{
    menu_screen_lost();
    fill_screen(0xff000000u);
    set_colour(255, 255, 255, 255);
    idleSince = 0;
    draw_text("Micro SD Card Mounted", 300, 250, 1);
    draw_text("Local Storage", 300, 330, 1);
    draw_text("Micro SD Card", 590, 330, 1);
    if (dialogChoice == 0)
        blit_image_at(&selectBox, 270, 300);
    else
        blit_image_at(&selectBox, 560, 300);
}

void menu_handle_key(int code, int value, int)
{
    if (value == KEY_PRESS) {
        menu_press(code);
    } else if (value == KEY_REPEAT) {
        if (code == BTN_TL && previewMode == 1 && get_time_ms() - backPressedAt > ELAPSED_LIMIT_BACK_MS) {
            previewMode = 0;
            highlight(menuCursor);
        }
    } else if (value == KEY_RELEASE) {
        if (code == BTN_TR && previewMode == 1 && suppressLaunch == 0) {
            play_effect(SOUND_SELECT);
            set_launch_game(menuCursor);
            launch_builtin_game();
        }
    }
}

void dialog_handle_key(int code, int value, int)
{
    if (value != KEY_PRESS)
        return;
    if (code == KEY_LEFT || code == KEY_RIGHT) {
        dialogChoice = dialogChoice == 0 ? 1 : 0;
        play_effect(SOUND_MOVE);
        dialogDrawn = 0;
    } else if (code == BTN_TR) {
        if (dialogChoice == 1) {
            switch_page(&browserPage);
        } else {
            sdCardExist = 0;
            draw_menu();
            idleSince = get_time_ms();
        }
    }
}

void launch_builtin_game()
{
    ShellLine command;
    shell_line_start(&command, "");
    shell_line_add_path(&command, PATH_START_SH);
    shell_line_addf(&command, " %d", launchGame.load());
    game_begins();
    previewMode = 0;
    idleSince = 0;
    sound_stop();
    // The display is the game's whole while it runs: the launcher's
    // buffers and plane go and it stops being the DRM master, so that the
    // game can become master and set its own mode.
    fb_release();
    run_shell(command);
    run_shell("sync &");
    // A failed fb_init leaves the Screen zero; drawing then draws nothing
    // and the main loop tries to bring the display back.
    fb_init();
    graphics_retarget(fb_get_screen());
    draw_menu();
    drop_caches();
    gameRunning = 0;
}
