// The SD-card monitor: kernel hot-plug messages turned into sdCardExist and
// inputRescan, and the two file tests of the card.
#pragma once

#include <atomic>
#include <cstdint>

// The monitor counts what it receives for observers: ueventsHandled and
// ueventsFromKernel (launcher/observer.h).

// Classifies one received message (its text up to the first zero byte) and
// sets the flags. `len` is the received length.
void sd_monitor_handle_message(const char* text, long len);

void sd_monitor_thread(int arg);
bool probe_sd_card();
int test_marker_present();
