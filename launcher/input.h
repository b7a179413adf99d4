// The input thread: the six event devices and the dispatch of their events.
#pragma once

#include <atomic>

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

int open_input_device(const char* path);
void open_input_devices();
void reopen_input_devices();
int wait_input();
int read_input_event(int n, InputEvent* ev);
int dispatch_input();
void input_thread(int arg);
