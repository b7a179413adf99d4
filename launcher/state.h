// The launcher's shared state: the variables through which its three threads
// talk, the lock that keeps their drawing apart, and the menu's artwork.
//
// The threads: "main" is start-up and the 5 ms main loop (launcher/main),
// "input" the input thread (launcher/input), which also runs the key
// handlers of the menu, the storage dialog and the pages, "monitor" the
// SD-card monitor (launcher/sd_monitor). Each variable is one atomic word or
// byte, zero at start unless its line says otherwise, and is read and
// written whole; no lock guards them. A stored time of 0 means that its
// timer is off.
//
// The input devices' variables are launcher/input's own, those of the menu
// key handler launcher/menu's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "graphics/surface.h"
#include "platform/clock.h"  // the times kept here are get_time_ms() values

struct Page;

// The launcher treats an SD card as present, 0 or 1.
// Written by main (the start-up probe), monitor (card added or removed) and
// input (the dialog's "Local Storage" sets 0); read by main and input.
extern std::atomic<int> sdCardExist;

// A game script runs: the main loop and the input thread pause.
// Written by the launch of a built-in game (launcher/menu) and of a ROM
// (pages/browser): 1 before the script, 0 after it; read by main, input and
// the preview picture.
extern std::atomic<int> gameRunning;

// Time of the last menu activity, ms; 0 = idle timer off.
// Written by main, closing a page, a launch (sets 0) and input (after every
// event the menu handled, the dialog's "Local Storage"); read by main.
extern std::atomic<uint32_t> idleSince;

// The game, 0..5, whose image the menu is to show.
// Written by main, input (menu keys) and set_launch_game; read by main.
extern std::atomic<int> wantedGame;

// The game, 0..5, whose image is on screen.
// Written by start-up and main; read by main, closing a page, a launch and
// the storage dialog.
extern std::atomic<uint8_t> shownGame;

// The menu shows the preview picture instead of the game images, 0 or 1.
// Written by main (idle timer), input (menu keys) and a launch (sets 0); read
// by main, closing a page and input.
extern std::atomic<uint8_t> previewMode;

// Redraw the menu on the next pass, 0 or 1.
// Written by main and input (menu keys); read by main.
extern std::atomic<uint8_t> menuRedraw;

// The storage dialog is drawn; 0 asks the main loop to draw it again.
// Written by start-up, main and input (dialog keys); read by main.
extern std::atomic<int> dialogDrawn;

// The dialog's highlighted option: 0 "Local Storage", 1 "Micro SD Card".
// Written by input (dialog keys) and main (resets to 0); read by main and
// input.
extern std::atomic<int> dialogChoice;

// The dialog or a page is up because of the card and must come down when the
// card goes, 0 or 1. Written by main; read by main and input.
extern std::atomic<uint8_t> cardOverlay;

// The current page (launcher/pages.h); null while the menu, its preview or
// the dialog shows. Written by main and input; read by main and input.
extern std::atomic<const Page*> curPage;

// The current page's enter has finished; the main loop ticks the page only
// while it is 1. Written by main and input; read by main.
extern std::atomic<uint8_t> pageReady;

// The number handed to the built-in game script; -1 at start.
// Written by set_launch_game (main or input); read by the launch.
extern std::atomic<int> launchGame;

// Sets launchGame and wantedGame to n.
void set_launch_game(int n);

// The one rule that keeps the threads apart: whoever draws into the back
// buffer or calls a page operation holds uiLock. The main loop takes it for
// each pass (after the gameRunning test, so an idling loop never waits), the
// input thread for each event it hands on. A game started under the lock
// (idle launch on the main thread, key launch on the input thread) keeps it
// until the display is back; the other thread meanwhile either idles on
// gameRunning or waits for the lock, and goes on when the game is over (the
// input thread first discards what the devices queued during the game). Page
// operations and drawing functions never take it themselves. Start-up draws
// without it, before the other threads exist.
extern std::mutex uiLock;

// The menu's artwork, loaded once at start-up (launcher_startup) and kept for
// the program's life. Written by start-up; read by main and by whichever
// thread draws the menu or the dialog.
extern Surface menuBackground;  // "background.jpg", converted, at (0, 0)
extern Surface gameImages[6];   // "game_N.png", with alpha, at the menu's positions
extern Surface selectBox;       // "messagebox_sel.png", drawn at explicit places
