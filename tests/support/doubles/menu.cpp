// Stand-in for launcher/menu, as the main loop and start-up use it.
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/state.h"
#include "support/doubles.h"

const int32_t menuPositions[6][2] = {{90, 188}, {359, 190}, {650, 191}, {87, 418}, {364, 418}, {627, 418}};

void draw_menu()
{
    record_call("draw_menu " + std::to_string(shownGame.load()));
}

void update_menu()
{
    record_call("update_menu " + std::to_string(shownGame.load()));
}

void menu_screen_lost()
{
    record_call("menu_screen_lost");
}

void show_preview()
{
    record_call("show_preview");
}

void draw_storage_dialog()
{
    record_call("draw_storage_dialog");
    idleSince = 0;
}

// What the menu's launch leaves behind, without a game.
void launch_builtin_game()
{
    record_call("launch_builtin_game " + std::to_string(launchGame.load()));
    gameRunning = 1;
    previewMode = 0;
    idleSince = 0;
    gameRunning = 0;
}
