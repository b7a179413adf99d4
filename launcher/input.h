// The input thread: the six event devices and the dispatch of their events.
//
// The devices stay open while a game runs and the gamepad belongs to the
// game; whatever it queued meanwhile is thrown away once the game is over,
// before anything is handed on again, and a key still held then acts only
// after it has been released and pressed anew. Every launch reports itself
// through input_game_started. A device whose read fails or comes back short
// is closed until the next rescan.
#pragma once

#include <atomic>
#include <cstdint>

// An event as handed on: code and type widened from 16 bits without sign.
struct InputEvent {
    int code;
    int value;  // keys: 1 press, 0 release, 2 autorepeat
    int type;
};

#define INPUT_DEVICE_COUNT 6

extern int inputFds[INPUT_DEVICE_COUNT];
extern int inputReady[INPUT_DEVICE_COUNT];
extern std::atomic<int> inputRescan;  // set by the SD-card monitor

// Games begun so far (bumped by input_game_started, from any thread), and
// the count when the input thread last emptied the queues (its own).
extern std::atomic<uint32_t> inputGames;
extern uint32_t inputGamesSeen;

int open_input_device(const char* path);
void open_input_devices();
void reopen_input_devices();
int wait_input();
int read_input_event(int n, InputEvent* ev);
int dispatch_input();
void input_thread(int arg);

// Called by every launch, on its own thread, right after it has set
// gameRunning: counts the game and wakes the input thread from its wait, so
// that it stops reading until the game is over.
void input_game_started();

// Reads and drops every event queued on the open devices and notes which keys
// are down; the input thread runs it once a game is over.
void discard_queued_input();
