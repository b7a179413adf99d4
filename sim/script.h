// The control script of launcher-sim: one command per line.
#pragma once

#include <cstdint>
#include <string>

enum class SimCommandKind {
    Skip,   // blank line or comment
    Event,  // one raw event record (key, event and tap expand to these)
    Key,
    Tap,
    CardInsert,
    CardRemove,
    PadAdd,
    PadRemove,
    Uevent,
    Wait,
    Settle,
    Snapshot,
    KmsSteal,
    KmsFailSetup,
    Quit,
};

struct SimCommand {
    SimCommandKind kind = SimCommandKind::Skip;
    int type = 0;
    int code = 0;
    int value = 0;
    int device = 0;    // event device number, 0..5 (pads: the N of pad add/remove)
    uint32_t ms = 0;   // wait
    bool on = false;   // kms fail-setup; settle game: wait through a running game
    std::string text;  // uevent header, snapshot file, card directory
};

// Parses one line. On failure returns false with the reason in `error`
// (without the line number, which the caller adds).
bool parse_script_line(const std::string& line, SimCommand* out, std::string* error);

// A key code by number (decimal or 0x hex, 0..65535) or by its Linux name
// (KEY_UP, BTN_TR, BTN_A, ...). -1 when it is neither.
int parse_key_code(const std::string& word);
