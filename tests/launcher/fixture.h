// Shared set-up of the launcher core's tests: a private root directory for
// every fixed path, the shared variables back at their start values, and the
// event devices as FIFOs that the test writes real input_event records into.
#pragma once

#include <cstdint>
#include <string>

// Creates a fresh directory, makes it the path root and removes it again.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& dir() const { return dir_; }
    // `fixed` (a launcher path such as "/data/start.sh") under the root.
    std::string at(const std::string& fixed) const { return dir_ + fixed; }
    // Creates the directories leading to `fixed` under the root.
    void make_parent(const std::string& fixed) const;
    void write_file(const std::string& fixed, const std::string& text, int mode = 0644) const;
    std::string read_file(const std::string& fixed) const;

private:
    std::string dir_;
};

// The shared variables, the menu's own variables and the input table at their
// start-up values; any device the launcher holds open is closed.
void reset_launcher_state();

// The test's end of event device n: a FIFO at /dev/input/event<n> under the
// root, opened read-write so that the launcher's blocking read-only open
// finds a writer. The FIFO goes with it, as an unplugged pad's node does.
class EventFeed {
public:
    EventFeed(const TempRoot& root, int n);
    ~EventFeed();
    EventFeed(const EventFeed&) = delete;
    EventFeed& operator=(const EventFeed&) = delete;

    void send(uint16_t type, uint16_t code, int32_t value) const;
    void key(uint16_t code, int32_t value) const { send(1, code, value); }
    void sync() const { send(0, 0, 0); }
    // A press and a release, each followed by a synchronisation event.
    void tap(uint16_t code) const;
    void raw(const void* bytes, size_t len) const;
    // Bytes written and not yet read by the launcher.
    size_t queued() const;
    // Closes the test's end: the launcher's reads then find the end of file.
    void hang_up();

private:
    std::string path_;
    int fd_;
};

// A start script under the root that appends its arguments, one run per line
// ("<count>:<args>"), to /data/args.log under the root, and then, while the
// file /data/hold exists under the root, waits (30 s at most) as a game that
// is being played.
void install_start_script(const TempRoot& root);
