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

void draw_menu();
void show_preview();
void draw_storage_dialog();
void menu_handle_key(int code, int value, int type);
void dialog_handle_key(int code, int value, int type);

// Starts game launchGame through the start script and returns when it has
// ended, with the display rebuilt and the menu redrawn. gameRunning is 1
// throughout. Called with uiLock held.
void launch_builtin_game();
