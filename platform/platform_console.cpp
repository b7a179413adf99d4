/*
 * Passes clock and sleep requests to the system and accepts hot-plug messages whose sender has
 * port id 0.
 */
#include "platform/platform.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

void platform_clock(struct timespec* ts)
{
    clock_gettime(CLOCK_MONOTONIC, ts);
}

void platform_usleep(uint32_t microseconds)
{
    usleep(microseconds);
}

bool platform_uevent_sender_trusted(const struct sockaddr_nl& sender)
{
    return sender.nl_pid == 0;
}
