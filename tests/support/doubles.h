// Recording stand-ins for the product's modules, one file a module in
// tests/support/doubles/, all in the archive test_doubles: a test program
// links the real modules it tests (their object libraries) and then
// test_doubles, and the linker takes the stand-in of each module that is not
// there. Each stand-in logs its calls (support/calls.h); these are their
// switches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "launcher/pages.h"
#include "support/calls.h"

struct Surface;

// display/screen. The Screen is up from the start: 32 bits a pixel, 2 x 2
// unless double_screen_size() said otherwise. Every fb_init that succeeds
// hands out a fresh buffer, as the real display may after a game; earlier
// ones stay valid. A failing fb_init prints "fb_init failed." and leaves the
// Screen zero, as the real one does.
void double_fb_init_result(int result);  // what fb_init returns (0 by default)
void double_screen_up();                 // as after a successful fb_init, without a log line
void double_screen_size(uint32_t width, uint32_t height);

// graphics/surface. load_image leaves a loaded Surface alone, as the real one
// does, and loads no file: the Surface holds the picture's file name.
// `s` holds `picture` (a file name) at (x, y), as if loaded, without a log line.
void double_surface_holds(Surface* s, const std::string& picture, int32_t x = 0, int32_t y = 0);
// Surfaces that hold a picture and were not freed.
int double_live_surfaces();

// launcher/sd_monitor (what probe_sd_card and test_marker_present answer,
// false by default) and the thread functions of launcher/sd_monitor and
// launcher/input: each notes the kernel's id of the thread it runs on (ids
// are handed out in the order the threads are made), and the input thread's
// then runs what double_in_input_thread() set.
void double_card_probe(bool present);
void double_marker_present(bool present);
long double_monitor_thread_id();
long double_input_thread_id();
void double_in_input_thread(std::function<void()> fn);

// pages/testmode, pages/testqa and pages/browser: testmodePage, testqaPage
// and browserPage are recording pages, as is probePage ("probe"), which no
// product module has; handle_key returns 1 for a press of BTN_TR, as the
// "testmode" page does. Every operation of those pages counts how often it
// found another one running at the same time (and bumps a plain counter that
// ThreadSanitizer watches); each one takes `us` microseconds of work (0 by
// default), so that two threads' operations that are not kept apart do meet.
extern const Page probePage;
void double_page_op_work_us(int us);
int double_page_overlaps();
int double_page_ops(const std::string& op);  // "enter", "leave", "key", "tick"
