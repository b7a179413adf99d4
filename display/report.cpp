/*
 * One process-wide flag gates printf-style output to the caller's stream.
 */
#include "display/report.h"

#include <atomic>
#include <cstdarg>

static std::atomic<bool> quiet{false};

void display_report(FILE* stream, const char* format, ...)
{
    // Lines dropped here are not kept for later.
    if (quiet)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

void display_set_quiet(bool on)
{
    quiet = on;
}
