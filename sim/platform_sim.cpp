#include "platform/platform.h"
#include "sim/platform_sim.h"

#include <atomic>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<double> timeScale{1.0};
std::atomic<int64_t> baseNs{0};
std::atomic<uint32_t> trustedPort{0};

int64_t real_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void sim_platform_set_time_scale(double factor)
{
    baseNs = real_ns();
    timeScale = factor > 0 ? factor : 1.0;
}

void sim_platform_trust_port(uint32_t port_id)
{
    trustedPort = port_id;
}

void platform_clock(struct timespec* ts)
{
    // Scaled around the moment the scale was set, so that the launcher's clock
    // keeps the real clock's size of numbers (never near the "timer off" 0).
    int64_t now = real_ns();
    int64_t base = baseNs;
    int64_t t = base + static_cast<int64_t>(static_cast<double>(now - base) * timeScale.load());
    ts->tv_sec = static_cast<time_t>(t / 1000000000);
    ts->tv_nsec = static_cast<long>(t % 1000000000);
}

void platform_usleep(uint32_t microseconds)
{
    // A scaled sleep never goes below 200 us of real time (or the unscaled
    // sleep, if shorter): at large factors the 5 ms main-loop pause would
    // otherwise become a busy loop. The launcher's timers only compare
    // elapsed times, so a longer real pause just moves its clock further.
    double scaled = microseconds / timeScale.load();
    double floor = microseconds < 200 ? microseconds : 200;
    usleep(static_cast<useconds_t>(scaled < floor ? floor : scaled));
}

bool platform_uevent_sender_trusted(const struct sockaddr_nl& sender)
{
    uint32_t port = trustedPort;
    return sender.nl_pid == 0 || (port != 0 && sender.nl_pid == port);
}
