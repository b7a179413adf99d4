// The display layer's diagnostics. Every failure line of the device and
// buffer code goes through display_report, so that fb_init can keep quiet
// while it retries a set-up whose failure it has reported already.
//
// No locks: fb_init is the only one to switch the layer quiet, and callers
// keep it apart from the other display calls.
#pragma once

#include <cstdio>

// Prints on `stream` (stdout or stderr) as fprintf does, unless quiet.
void display_report(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

void display_set_quiet(bool quiet);
