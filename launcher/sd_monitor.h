// The SD-card monitor: kernel hot-plug messages turned into sdCardExist and
// inputRescan, and the two file tests of the card.
#pragma once

#include <atomic>
#include <cstdint>

// For observers (the PC build's "settle" command): messages the monitor has
// received and finished with, acted on or dropped. A message taken off the
// socket is counted only once its flags are set, so a count that has caught
// up with what was sent means nothing is still on its way.
extern std::atomic<uint32_t> ueventsHandled;

// Classifies one received message (its text up to the first zero byte) and
// sets the flags. `len` is the received length.
void sd_monitor_handle_message(const char* text, long len);

void sd_monitor_thread(int arg);
bool probe_sd_card();
int test_marker_present();
