// The launcher's clock and sleeps, over the platform seam (platform.h): the
// monotonic clock on the console, a scaled one in the PC build, a test clock
// in the unit tests.
#pragma once

#include <cstdint>

// Monotonic milliseconds, 32 bits, wrapping. Elapsed times are unsigned
// differences; a stored time of 0 means "timer off".
uint32_t get_time_ms();
void sleep_ms(uint32_t ms);
