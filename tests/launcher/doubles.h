// Recording stand-ins for the graphics, display, audio and page modules, so
// that the launcher core's tests can check which calls it makes and in what
// order. Every call appends one line to a shared log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/pages.h"

// The calls made since the last take, oldest first; empties the log.
std::vector<std::string> calls_take();
void calls_clear();

// Lines of the log whose first word is `prefix`, without removing them.
std::vector<std::string> calls_matching(const std::string& prefix);

// What the stand-in fb_init returns (0 by default).
void double_fb_init_result(int result);
// The stand-in Screen up, as after a successful fb_init (without a log line).
void double_screen_up();

// How long a game takes: fb_release, the first call after the start script
// has returned, moves the test clock on by `ms` (0 by default).
void double_game_duration_ms(uint32_t ms);

// Run by the stand-in sound_play after it has logged itself (none by
// default), to see the state at the moment an effect is played.
void double_on_sound_play(std::function<void()> fn);

// The page records testmodePage, testqaPage and browserPage are recording
// pages too, as is probePage ("probe"): each operation logs "<name>.enter 0",
// "<name>.leave", "<name>.tick" or "<name>.key <code> <value>", and
// handle_key returns 1 for a press of BTN_TR, as the "testmode" page does.
extern const Page probePage;

// Every operation of those pages counts how often it found another one
// running at the same time (and bumps a plain counter that ThreadSanitizer
// watches); each one takes `us` microseconds of work (0 by default), so that
// two threads' operations that are not kept apart do meet.
void double_page_op_work_us(int us);
int double_page_overlaps();
int double_page_ops(const std::string& op);  // "enter", "leave", "key", "tick"
