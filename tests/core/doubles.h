// Recording stand-ins for the modules around the launcher core (display,
// drawing, menu, monitor, input, the test-mode page), so that the main loop,
// start-up and the page mechanism are exercised on their own.
#pragma once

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
