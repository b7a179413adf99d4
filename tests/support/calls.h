// The call log of the recording stand-ins (tests/support/doubles/, one file a
// product module): every call of a stand-in appends one line, the function's
// own name and then its arguments. The lines:
//
//   graphics/surface  load_image <path> <x> <y> <convert>   surface_free <picture>
//                     blit_fullscreen <picture>   blit_fullscreen_rect <picture> <x> <y> <w> <h>
//                     blit_image <picture> <x> <y>
//                     blit_image_at <picture> <x> <y>
//                     blit_image_at_rect <picture> <x> <y> <rx> <ry> <rw> <rh>   fill_screen <8 hex digits>
//                     show_image <path>   screen_update
//   graphics/draw     graphics_init   graphics_retarget live|dead
//                     set_colour <r> <g> <b> <a>   draw_text <x> <y> <bold> <text>
//                     draw_text_clipped <x> <y> <bold> <cx> <cy> <cw> <ch> <text>
//   display/screen    fb_init   fb_release   drm_next_fb   drm_present next|other
//   audio/sound       sound_load_effect <id>   sound_play   sound_stop
//   launcher/main     game_begins
//   launcher/menu     draw_menu <shownGame>   update_menu <shownGame>   menu_screen_lost
//                     show_preview   draw_storage_dialog   launch_builtin_game <launchGame>
//   launcher/input    input_thread <arg>   input_game_started
//   launcher/sd_monitor  sd_monitor_thread <arg>   probe_sd_card
//   pages/*           <page>.enter <arg>   <page>.leave   <page>.key <code> <value>   <page>.tick
//
// A picture is named by the file name the stand-in load_image was given
// ("background.jpg"), "(none)" for a Surface it never loaded; a Screen is
// "live" with pixels, "dead" without. Queries (fb_get_screen,
// fullscreen_opaque, test_marker_present) and the no-op fb_update are not
// logged. The log may be
// written from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

using Calls = std::vector<std::string>;

// Appends `line` (stamped "<get_time_ms()> " first while calls_with_time is
// on), then runs what double_on() set for its first word.
void record_call(const std::string& line);

// The lines since the last take or clear, oldest first; calls_take() empties
// the log.
Calls calls_take();
Calls calls_peek();
void calls_clear();
// The lines whose first word is `name` (stamps left out), without removing
// them.
Calls calls_matching(const std::string& name);
void calls_with_time(bool on);

// Runs `fn` each time a stand-in has logged a call of `name` (nullptr: no
// more), to see the state the code under test has at that moment.
void double_on(const std::string& name, std::function<void()> fn);
