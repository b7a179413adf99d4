// The main menu, its preview picture, the storage dialog and the launch of
// the built-in games.
#pragma once

#include <cstdint>

// Keys are the Linux input codes of <linux/input-event-codes.h>: the four
// directions, BTN_TR (select) and BTN_TL (back) in the menu; the dialog takes
// KEY_LEFT, KEY_RIGHT and BTN_TR.

// How long the back key must be held in the preview before its autorepeat
// returns to the menu.
#define ELAPSED_LIMIT_BACK_MS 5000u

// Top-left corner of each game's image on the 1280x720 menu.
extern const int32_t menuPositions[6][2];

// State of menu_handle_key, touched by the input thread alone (the handler
// runs under uiLock). They keep their values across games and card screens.
extern int menuCursor;          // highlighted game, 0..5
extern int menuRow;             // row of menuCursor: 0 for games 0-2, 1 for 3-5
extern uint32_t backPressedAt;  // time of the last back-key press, ms
extern uint8_t suppressLaunch;  // 1: a select release starts nothing (1 at start)

// The whole menu: the background copied over the back buffer, then game
// shownGame's image blended at its place.
void draw_menu();
// Brings the back buffer to what draw_menu draws, drawing only what changed
// when it already holds the menu as draw_menu or update_menu left it: the
// rectangle of the game shown then is restored from the background and game
// shownGame's image blended. Any other state of the back buffer gets
// draw_menu. The main loop's menu redraw. Caller holds uiLock.
void update_menu();
// The back buffer no longer holds the menu as the menu drew it, or may not:
// another picture, the dialog or a page was drawn, or the display was
// released or came back. The next update_menu draws the whole menu. Caller
// holds uiLock (or is the thread that has the display to itself).
void menu_screen_lost();
void show_preview();
void draw_storage_dialog();
void menu_handle_key(int code, int value, int type);
void dialog_handle_key(int code, int value, int type);

// Starts game launchGame through the start script and returns when it has
// ended, with the display rebuilt and the menu redrawn. gameRunning is 1
// throughout. Called with uiLock held.
void launch_builtin_game();
