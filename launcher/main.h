// Start-up, the main loop, the threads' start and the beginning of every
// launch. The variables the threads share are in launcher/state.h.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "launcher/observer.h"  // launcher_main and what observers may read

#define ELAPSED_LIMIT_IDLE_MS 200000u

using ThreadFn = void (*)(int);
// Starts fn(arg) on a new thread; null when it cannot, with errno telling
// why. The handle is never joined or freed by the launcher.
pthread_t* thread_start(ThreadFn fn, int arg);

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
