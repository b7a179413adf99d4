// Recording stand-ins for the modules around the launcher core (display,
// drawing, menu, monitor, input, the test-mode page), so that the main loop,
// start-up and the page mechanism are exercised on their own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// Every call to a stand-in appends one line here ("draw_menu", "load_image
// <path> <x> <y> <convert>", ...), stamped with the launcher clock when
// calls_with_time is set.
extern std::vector<std::string> calls;
extern bool calls_with_time;
void calls_clear();
// Lines of `calls` that start with `prefix`.
std::vector<std::string> calls_matching(const std::string& prefix);

// Stand-in behaviour switches.
extern int fake_fb_init_result;  // a failing fb_init leaves the Screen zero
// The Screen up, as after a successful fb_init (without a call line).
void fake_screen_up();
extern bool fake_marker_present;
extern bool fake_card_probe;

// The thread functions: each notes the kernel's id of the thread it runs on
// (ids are handed out in the order the threads are made); the input
// thread's then runs in_input_thread, when set.
extern std::atomic<long> monitor_thread_id;
extern std::atomic<long> input_thread_id;
extern std::function<void()> in_input_thread;
