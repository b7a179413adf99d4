// The main menu, its preview picture, the storage dialog and the launch of
// the built-in games.
#pragma once

#include <cstdint>

#define KEY_CODE_UP 103
#define KEY_CODE_LEFT 105
#define KEY_CODE_RIGHT 106
#define KEY_CODE_DOWN 108
#define KEY_CODE_SOUTH 304
#define KEY_CODE_EAST 305
#define KEY_CODE_BACK 310    // BTN_TL
#define KEY_CODE_SELECT 311  // BTN_TR

// Top-left corner of each game's image on the 1280x720 menu.
extern const int32_t menuPositions[6][2];

void draw_menu();
void show_preview();
void draw_storage_dialog();
void menu_handle_key(int code, int value, int type);
void dialog_handle_key(int code, int value, int type);
void launch_builtin_game();
