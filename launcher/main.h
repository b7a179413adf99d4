// Start-up, the main loop and the launcher's shared variables.
//
// Three threads share the variables below: the main thread (start-up and the
// 5 ms main loop), the input thread (launcher/input) and the SD-card monitor
// (launcher/sd_monitor). Each is one atomic word or byte, read and written
// whole. What keeps the threads' drawing and page operations apart is
// uiLock, described where it is defined (main.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "graphics/surface.h"
#include "launcher/observer.h"  // launcher_main and what observers may read
#include "platform/clock.h"     // the times kept here are get_time_ms() values

extern std::atomic<int> sdCardExist;      // the launcher treats a card as present
extern std::atomic<int> gameRunning;      // a game script runs: main loop and input pause
extern std::atomic<uint32_t> idleSince;   // last menu activity, ms; 0 = idle timer off
extern std::atomic<int> wantedGame;       // game whose image the menu is to show
extern std::atomic<uint8_t> shownGame;    // game whose image is on screen
extern std::atomic<uint8_t> previewMode;  // the menu shows the preview picture
extern std::atomic<uint8_t> menuRedraw;   // redraw the menu on the next pass
extern std::atomic<int> dialogDrawn;      // the storage dialog is drawn (0 = draw it)
extern std::atomic<int> dialogChoice;     // 0 "Local Storage", 1 "Micro SD Card"
extern std::atomic<int> launchGame;       // number handed to the built-in game script

// Held around every main-loop pass (after its gameRunning test) and around the
// handling of every input event; see main.cpp.
extern std::mutex uiLock;

// Menu artwork, loaded once at start-up and kept for the program's life.
extern Surface menuBackground;
extern Surface gameImages[6];
extern Surface selectBox;

#define ELAPSED_LIMIT_IDLE_MS 200000u

using ThreadFn = void (*)(int);
// Starts fn(arg) on a new thread; null when it cannot, with errno telling
// why. The handle is never joined or freed by the launcher.
pthread_t* thread_start(ThreadFn fn, int arg);

void set_launch_game(int n);

// How every launch begins, on the thread that starts the game: gameRunning
// is set, so that the main loop pauses, the input thread is told, so that it
// reads nothing until the game is over, and the menu forgets what the back
// buffer held (the display is made anew afterwards).
void game_begins();
void launcher_startup();
void play_logo_video();

// One pass of the main loop at time `now` (without the 5 ms sleep). While
// the Screen is down (its set-up failed after a game) a pass draws nothing
// and tries to bring the display back about once a second.
void main_loop_pass(uint32_t now);

// Whether the next pass would draw nothing and start nothing: the same tests
// that main_loop_pass makes, without acting on them. Caller holds uiLock.
// Page ticks are not asked (a page draws what it owes on its next tick).
// While the Screen is down a retry of the display is always due.
bool main_loop_nothing_due();

// One pass as the program runs it: nothing while a game runs, else
// main_loop_pass at the current time under uiLock.
void main_loop_step();
