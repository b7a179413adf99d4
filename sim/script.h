// The control script of launcher-sim: one command per line.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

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

// What a command of the table gets: the words after its name, and for a
// command that takes the rest of its line as it stands, that rest (the blanks
// around it trimmed).
struct SimScriptArgs {
    std::vector<std::string> words;
    std::string rest;
};

// The script's commands, one row each. `arguments` is the syntax after the
// name: WORD required, [WORD] optional, a|b one word of those, WORD... the
// rest of the line (at least one character). The line's words are counted
// against it before `parse` reads them into the command (of kind `kind`);
// `parse` gives the reason of a refusal in `error`. `help` is how the
// command's entry on docs/pc-build.md ("Script commands") begins.
struct SimScriptCommand {
    const char* name;  // one or two words: "key", "card insert"
    const char* arguments;
    SimCommandKind kind;
    bool (*parse)(const SimScriptArgs& args, SimCommand* out, std::string* error);
    const char* help;
};
extern const SimScriptCommand simScriptCommands[];
extern const size_t simScriptCommandCount;

// The command's syntax as the page writes it: "key CODE VALUE [DEV]",
// "uevent HEADER".
std::string sim_script_command_syntax(const SimScriptCommand& c);

// Parses one line. On failure returns false with the reason in `error`
// (without the line number, which the caller adds).
bool parse_script_line(const std::string& line, SimCommand* out, std::string* error);

// A key code by number (decimal or 0x hex, 0..65535) or by its Linux name
// (KEY_UP, BTN_TR, BTN_A, ...). -1 when it is neither.
int parse_key_code(const std::string& word);
