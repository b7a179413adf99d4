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

// Port id of the one sender that the test platform trusts for hot-plug
// messages (0 = none). The kernel (port 0) is not trusted here: the tests
// send every message themselves, and in a plain network namespace (root,
// without a user namespace of its own) the machine's own device messages
// arrive from port 0 and would change the flags under test.
void test_trust_uevent_sender(uint32_t port_id);
