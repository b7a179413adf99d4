/*
 * Supplies the launcher's clock, sleep and hot-plug sender check, steered by shared atomics that
 * tests set. While the fake clock is on, platform_usleep adds the requested time to fakeNowUs and
 * platform_clock reports it.
 */
#include "support/platform_test.h"

#include <atomic>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

static std::atomic<bool> fakeClock{false};
static std::atomic<uint64_t> fakeNowUs{0};
static std::atomic<uint32_t> trustedPort{0};

void test_clock_use_fake(uint64_t ms)
{
    // The time is set before the switch, so a thread that sees the fake clock on also finds its
    // new start.
    fakeNowUs = ms * 1000;
    fakeClock = true;
}

void test_clock_use_real()
{
    fakeClock = false;
}

void test_clock_set_ms(uint64_t ms)
{
    fakeNowUs = ms * 1000;
}

void test_clock_advance_ms(uint64_t ms)
{
    fakeNowUs += ms * 1000;
}

uint64_t test_clock_now_ms()
{
    return fakeNowUs / 1000;
}

void test_trust_uevent_sender(uint32_t port_id)
{
    trustedPort = port_id;
}

void platform_clock(struct timespec* ts)
{
    if (!fakeClock) {
        clock_gettime(CLOCK_MONOTONIC, ts);
        return;
    }
    // Read once, so that both fields describe the same instant: 1500000 gives 1 s and 500000000
    // ns.
    uint64_t us = fakeNowUs;
    ts->tv_sec = static_cast<time_t>(us / 1000000);
    ts->tv_nsec = static_cast<long>(us % 1000000) * 1000;
}

void platform_usleep(uint32_t microseconds)
{
    if (!fakeClock) {
        usleep(microseconds);
        return;
    }
    // Fake time moves on at once; yield so that other threads run.
    fakeNowUs += microseconds;
    usleep(50);
}

bool platform_uevent_sender_trusted(const struct sockaddr_nl& sender)
{
    uint32_t port = trustedPort;
    return port != 0 && sender.nl_pid == port;
}
