/*
 * Converts the platform's time to wrapping 32-bit milliseconds and passes sleeps on in
 * microseconds.
 */
#include "platform/clock.h"

#include <ctime>

#include "platform/platform.h"

uint32_t get_time_ms()
{
    struct timespec ts;
    platform_clock(&ts);
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

void sleep_ms(uint32_t ms)
{
    platform_usleep(ms * 1000u);
}
