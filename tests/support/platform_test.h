// The platform layer linked into unit tests: the real clock by default, or a
// clock that the test sets and that the launcher's sleeps advance.
#pragma once

#include <cstdint>

// Switch to the test clock, starting at `ms` milliseconds.
void test_clock_use_fake(uint64_t ms);
// Back to the real clock.
void test_clock_use_real();
void test_clock_set_ms(uint64_t ms);
void test_clock_advance_ms(uint64_t ms);
uint64_t test_clock_now_ms();

// Port id of a sender, other than the kernel's 0, that the test platform
// also trusts for hot-plug messages (0 = none).
void test_trust_uevent_sender(uint32_t port_id);
