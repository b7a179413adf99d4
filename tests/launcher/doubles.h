// Recording stand-ins for the graphics, display, audio and page modules, so
// that the launcher core's tests can check which calls it makes and in what
// order. Every call appends one line to a shared log.
#pragma once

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

// The page records testmodePage, testqaPage and browserPage are recording
// pages too, as is probePage ("probe"): each operation logs "<name>.enter 0",
// "<name>.leave", "<name>.tick" or "<name>.key <code> <value>", and
// handle_key returns 1 for a press of BTN_TR, as the "testmode" page does.
extern const Page probePage;
