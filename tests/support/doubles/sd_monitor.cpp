// Stand-in for launcher/sd_monitor: the thread function and the card's probes.
#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

#include "launcher/sd_monitor.h"
#include "support/doubles.h"

namespace {

std::atomic<long> threadId{0};
std::atomic<bool> cardProbe{false};
std::atomic<bool> markerPresent{false};

}  // namespace

void double_card_probe(bool present)
{
    cardProbe = present;
}

void double_marker_present(bool present)
{
    markerPresent = present;
}

long double_monitor_thread_id()
{
    return threadId;
}

void sd_monitor_thread(int arg)
{
    // Stored before the call is recorded, so that whoever finds the record can already read the
    // id.
    threadId = syscall(SYS_gettid);
    record_call("sd_monitor_thread " + std::to_string(arg));
}

bool probe_sd_card()
{
    record_call("probe_sd_card");
    // The answer set by double_card_probe, false until then.
    return cardProbe;
}

int test_marker_present()
{
    // Unlike probe_sd_card this records nothing, so repeated checks leave the log as it is.
    return markerPresent ? 1 : 0;
}
