// Kernel-style hot-plug messages, sent from inside the process on a
// NETLINK_KOBJECT_UEVENT socket to multicast group 1, in a network namespace
// of the process's own so that no message reaches the machine's listeners.
#pragma once

#include <cstdint>
#include <string>

// Moves the process into a private network namespace (as root) or a private
// user and network namespace (otherwise). Must run before any thread starts.
// On failure returns false with the reason (call and errno text) in `why`.
bool sim_enter_private_netns(std::string* why);

// The message text: the header line "ACTION@DEVPATH", then the key=value
// lines ACTION, DEVPATH, SUBSYSTEM, the given extra lines and SEQNUM, each
// ended by a zero byte.
std::string uevent_message(const std::string& action, const std::string& devpath, const std::string& subsystem,
                           const std::string& extra, uint64_t seqnum);

// The card's disk ("add" or "remove").
std::string uevent_card_message(const std::string& action, uint64_t seqnum);
// Event device N of a pad; `input` numbers the pad's input device.
std::string uevent_pad_message(const std::string& action, int n, int input, uint64_t seqnum);
// A raw message: the header line and its zero byte, nothing else.
std::string uevent_raw_message(const std::string& header);

// Opens the sending socket. False with the reason when it cannot.
bool uevent_injector_open(std::string* why);
bool uevent_injector_ready();
// The socket's port id (what a receiver sees as the sender), 0 when closed.
uint32_t uevent_injector_port();
// Sends one message to group 1. False with the reason when it fails. When
// no other socket of the namespace listens to group 1 the message is dropped
// (and true returned), as the kernel's would be.
bool uevent_send(const std::string& message, std::string* why);
// Whether a socket of the namespace other than the injector listens to group
// 1: 1 yes, 0 no, -1 unknown (the socket table cannot be read).
int uevent_listener_state();
// Messages sent while a listener was known to be there: each is in, or on its
// way into, every listener's queue.
uint32_t uevent_delivered_count();
uint64_t uevent_next_seqnum();

// Bytes waiting in the receive queues of the hot-plug sockets of this network
// namespace other than the injector's; -1 when that cannot be read.
long uevent_pending_bytes();
