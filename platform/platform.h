// The few things that differ between the console binary and the PC build,
// chosen at link time: platform_console.cpp is linked into the console binary
// (and the console runtime tests), sim/platform_sim.cpp into launcher-sim,
// tests/support/platform_test.cpp into the unit tests. The launcher reaches
// the clock and the sleeps through platform/clock.h.
#pragma once

#include <cstdint>
#include <ctime>

struct sockaddr_nl;

// The launcher's monotonic clock (CLOCK_MONOTONIC on the console).
void platform_clock(struct timespec* ts);

// The launcher's sleeps (the 5 ms main-loop pause, the 3 s legal picture, the
// paused input thread).
void platform_usleep(uint32_t microseconds);

// Whether a hot-plug message received from `sender` is to be believed. The
// console accepts only the kernel (port id 0), as device managers do.
bool platform_uevent_sender_trusted(const struct sockaddr_nl& sender);
