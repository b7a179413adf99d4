// The devices of the PC build under the root: the six event devices as FIFOs
// that the sim writes event records into, the card's block device and file
// system, and the hot-plug messages that go with them.
//
// All functions run on the thread that drives the sim (the script or the
// window); they are not for concurrent use.
#pragma once

#include <string>

// Opens the write side of every FIFO that already exists at the root's
// dev/input/event0..5 and creates event0 (the console's own gamepad) when it
// is missing, so that the launcher's blocking open returns at once.
bool devices_init(std::string* error);

// Writes one struct input_event to event device `dev`.
bool devices_write_event(int dev, int type, int code, int value, std::string* error);

// True when no FIFO holds unread bytes.
bool devices_drained();

bool devices_pad_add(int n, std::string* error);
bool devices_pad_remove(int n, std::string* error);

// The card: `dir` (a directory name of the root) becomes the root's sdcard
// and dev/mmcblk0 appears; on removal sdcard goes back under that name.
bool devices_card_insert(const std::string& dir, std::string* error);
bool devices_card_remove(std::string* error);

// Whether hot-plug messages are sent (the injector could be opened).
void devices_set_hotplug(bool on);
