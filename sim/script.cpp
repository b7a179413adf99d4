/*
 * Turns one line of a control script into a SimCommand, without running it. parse_script_line
 * splits the line into words, finds the row of simScriptCommands whose name fits, checks the
 * arguments against the row's syntax text and passes them to the row's parse function. That check
 * comes first, so the parse functions index their required words without testing that they exist.
 * The result is built in a local command and copied out only when the line is accepted; a refused
 * line leaves a reason in error.
 */
#include "sim/script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/input-event-codes.h>
#include <sstream>
#include <vector>

namespace {

struct KeyName {
    const char* name;
    int code;
};

// Some codes have two names in the kernel's header, such as BTN_SOUTH and BTN_A; the lookup goes
// from name to code, so scripts may use either.
const KeyName keyNames[] = {
    {"KEY_UP", KEY_UP},       {"KEY_DOWN", KEY_DOWN},     {"KEY_LEFT", KEY_LEFT},     {"KEY_RIGHT", KEY_RIGHT},
    {"KEY_ENTER", KEY_ENTER}, {"KEY_ESC", KEY_ESC},       {"BTN_SOUTH", BTN_SOUTH},   {"BTN_A", BTN_A},
    {"BTN_EAST", BTN_EAST},   {"BTN_B", BTN_B},           {"BTN_NORTH", BTN_NORTH},   {"BTN_X", BTN_X},
    {"BTN_WEST", BTN_WEST},   {"BTN_Y", BTN_Y},           {"BTN_TL", BTN_TL},         {"BTN_TR", BTN_TR},
    {"BTN_TL2", BTN_TL2},     {"BTN_TR2", BTN_TR2},       {"BTN_SELECT", BTN_SELECT}, {"BTN_START", BTN_START},
    {"BTN_MODE", BTN_MODE},   {"BTN_THUMBL", BTN_THUMBL}, {"BTN_THUMBR", BTN_THUMBR},
};

// A number in decimal or 0x hex within [lo, hi].
bool parse_int(const std::string& word, long lo, long hi, long* out)
{
    // strtol would read an empty word as 0, with end already at the terminator and no error.
    if (word.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(word.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    // strtol with base 0 reads a leading 0 as octal; "010" as 8 would surprise.
    if (word.size() > 1 && word[0] == '0' && word[1] != 'x' && word[1] != 'X')
        return false;
    *out = v;
    return true;
}

bool parse_device(const std::string& word, int* out, std::string* error)
{
    long v;
    if (!parse_int(word, 0, 5, &v)) {
        *error = "device must be 0 to 5, not '" + word + "'";
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

bool parse_code(const std::string& word, int* out, std::string* error)
{
    int code = parse_key_code(word);
    if (code < 0) {
        *error = "unknown code '" + word + "'";
        return false;
    }
    *out = code;
    return true;
}

bool parse_value(const std::string& word, int* out, std::string* error)
{
    long v;
    if (!parse_int(word, INT32_MIN, INT32_MAX, &v)) {
        *error = "bad value '" + word + "'";
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// Takes the text from the line itself, because splitting into words would lose the spacing inside
// it: "snapshot my  shot.png" keeps both spaces. The rows that use this, uevent and snapshot, have
// one-word names, so the first match of `word` is the name itself. A row with a longer name could
// match too early, inside an earlier word. The trailing "\r" of a CRLF line is dropped too.
std::string rest_after(const std::string& line, const std::string& word)
{
    size_t at = line.find(word);
    at += word.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        at++;
    size_t end = line.size();
    while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r'))
        end--;
    return line.substr(at, end - at);
}

}  // namespace

// Names are tried before numbers, so "BTN_SOUTH" and "0x130" both give 304. Since 0 is a valid
// code, failure is -1 and callers test for a negative result.
int parse_key_code(const std::string& word)
{
    for (const KeyName& k : keyNames)
        if (word == k.name)
            return k.code;
    long v;
    if (parse_int(word, 0, 65535, &v))
        return static_cast<int>(v);
    return -1;
}

namespace {

// The chain stops at the first bad word, so the error names the leftmost one. Without DEV,
// c->device is left untouched.
bool key_command(const SimScriptArgs& a, SimCommand* c, std::string* error)
{
    c->type = EV_KEY;
    return parse_code(a.words[0], &c->code, error) && parse_value(a.words[1], &c->value, error) &&
           (a.words.size() < 3 || parse_device(a.words[2], &c->device, error));
}

// The type must be a number, but the code may still be a name: "event 1 KEY_UP 1" carries the same
// type, code and value as "key KEY_UP 1".
bool event_command(const SimScriptArgs& a, SimCommand* c, std::string* error)
{
    long type;
    if (!parse_int(a.words[0], 0, 65535, &type)) {
        *error = "bad event type '" + a.words[0] + "'";
        return false;
    }
    c->type = static_cast<int>(type);
    return parse_code(a.words[1], &c->code, error) && parse_value(a.words[2], &c->value, error) &&
           (a.words.size() < 4 || parse_device(a.words[3], &c->device, error));
}

bool tap_command(const SimScriptArgs& a, SimCommand* c, std::string* error)
{
    c->type = EV_KEY;
    return parse_code(a.words[0], &c->code, error) &&
           (a.words.size() < 2 || parse_device(a.words[1], &c->device, error));
}

bool card_insert_command(const SimScriptArgs& a, SimCommand* c, std::string* error)
{
    c->text = a.words.empty() ? ".card" : a.words[0];
    // Tested after the default is filled in. A "/" is refused in any position, so the name cannot
    // lead out of the root or into a subdirectory.
    if (c->text.find('/') != std::string::npos || c->text == "." || c->text == ".." || c->text == "sdcard") {
        *error = "card insert: DIR is a directory name of the root, not '" + c->text + "'";
        return false;
    }
    return true;
}

bool pad_command(const SimScriptArgs& a, SimCommand* c, std::string* error)
{
    return parse_device(a.words[0], &c->device, error);
}

bool line_command(const SimScriptArgs& a, SimCommand* c, std::string*)
{
    c->text = a.rest;
    return true;
}

bool wait_command(const SimScriptArgs& a, SimCommand* c, std::string* error)
{
    long ms;
    if (!parse_int(a.words[0], 0, 3600000, &ms)) {
        *error = "wait: bad number of milliseconds '" + a.words[0] + "'";
        return false;
    }
    c->ms = static_cast<uint32_t>(ms);
    return true;
}

bool nothing_more(const SimScriptArgs&, SimCommand*, std::string*)
{
    return true;
}

// "settle game" has the same kind as "settle"; this flag is what tells them apart.
bool switched_on(const SimScriptArgs&, SimCommand* c, std::string*)
{
    c->on = true;
    return true;
}

bool on_or_off(const SimScriptArgs& a, SimCommand* c, std::string* error)
{
    if (a.words[0] != "on" && a.words[0] != "off") {
        *error = "kms fail-setup: on or off, not '" + a.words[0] + "'";
        return false;
    }
    c->on = a.words[0] == "on";
    return true;
}

}  // namespace

// The second column is both help text and rule: arity counts its words to decide how many
// arguments a line may have. A parse function may index only the words its row makes required, so
// change the two together. Row order does not matter for finding a command, as the longest name
// wins.
const SimScriptCommand simScriptCommands[] = {
    {"key", "CODE VALUE [DEV]", SimCommandKind::Key, key_command, "a key event (type 1) and a synchronisation event"},
    {"event", "TYPE CODE VALUE [DEV]", SimCommandKind::Event, event_command, "one raw event record"},
    {"tap", "CODE [DEV]", SimCommandKind::Tap, tap_command, "press and release"},
    {"card insert", "[DIR]", SimCommandKind::CardInsert, card_insert_command, "ROOT/dev/mmcblk0 appears"},
    {"card remove", "", SimCommandKind::CardRemove, nothing_more, "the reverse"},
    {"pad add", "N", SimCommandKind::PadAdd, pad_command, "ROOT/dev/input/eventN appears (or goes)"},
    {"pad remove", "N", SimCommandKind::PadRemove, pad_command, "ROOT/dev/input/eventN appears (or goes)"},
    {"uevent", "HEADER...", SimCommandKind::Uevent, line_command, "a raw hot-plug message"},
    {"wait", "MS", SimCommandKind::Wait, wait_command, "real milliseconds"},
    {"settle", "", SimCommandKind::Settle, nothing_more, "returns once nothing is due to be drawn"},
    {"settle game", "", SimCommandKind::Settle, switched_on, "the same, but a running game script is waited for"},
    {"snapshot", "FILE...", SimCommandKind::Snapshot, line_command, "what the display shows"},
    {"kms steal", "", SimCommandKind::KmsSteal, nothing_more, "another program puts its own framebuffer"},
    {"kms fail-setup", "on|off", SimCommandKind::KmsFailSetup, on_or_off, "later display set-ups fail"},
    {"quit", "", SimCommandKind::Quit, nothing_more, "exit with status 0"},
};
const size_t simScriptCommandCount = sizeof simScriptCommands / sizeof simScriptCommands[0];

namespace {

// How many words an argument syntax asks for: [optional] words count only
// towards the most; a word ending in "..." is the rest of the line.
void arity(const char* syntax, size_t* least, size_t* most, bool* rest)
{
    std::istringstream in(syntax);
    *least = *most = 0;
    *rest = false;
    // "CODE VALUE [DEV]" gives least 2 and most 3; "on|off" has no space and counts as one word.
    for (std::string word; in >> word;) {
        if (word.size() > 3 && word.compare(word.size() - 3, 3, "...") == 0)
            *rest = true;
        else if (word.front() != '[')
            ++*least;
        ++*most;
    }
}

// The number of words of a command's name that `w` starts with; 0 when it
// does not.
size_t name_match(const char* name, const std::vector<std::string>& w)
{
    std::istringstream in(name);
    size_t n = 0;
    for (std::string word; in >> word; n++)
        if (n >= w.size() || w[n] != word)
            return 0;
    return n;
}

// The command of the table the words name (the longest name that fits), and
// the number of its name's words; null when none.
const SimScriptCommand* find_command(const std::vector<std::string>& w, size_t* nameWords)
{
    const SimScriptCommand* found = nullptr;
    *nameWords = 0;
    for (const SimScriptCommand& c : simScriptCommands) {
        size_t n = name_match(c.name, w);
        // For "settle game", "settle" fits with 1 word and is then replaced by the row with 2.
        // "settle foo" stays with "settle" and fails later, on its argument count.
        if (n > *nameWords) {
            found = &c;
            *nameWords = n;
        }
    }
    return found;
}

}  // namespace

std::string sim_script_command_syntax(const SimScriptCommand& c)
{
    // The dots are a mark for arity, so they are cut from what the user sees: "FILE..." is shown
    // as "FILE".
    std::string args = c.arguments;
    if (args.size() > 3 && args.compare(args.size() - 3, 3, "...") == 0)
        args.erase(args.size() - 3);
    return args.empty() ? c.name : std::string(c.name) + " " + args;
}

bool parse_script_line(const std::string& line, SimCommand* out, std::string* error)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    SimCommand c;
    // Blank and comment lines succeed with a default command. A "#" counts only at the start of
    // the first word; later it is ordinary text.
    if (w.empty() || w[0][0] == '#') {
        *out = c;
        return true;
    }
    size_t nameWords = 0;
    const SimScriptCommand* command = find_command(w, &nameWords);
    if (!command) {
        // A first word of some command's name: the choices it starts.
        std::string choices;
        // The added space keeps "car" from matching "card insert". A lone "kms" gives "kms: kms
        // steal, kms fail-setup on|off".
        for (const SimScriptCommand& k : simScriptCommands)
            if (std::string(k.name).rfind(w[0] + " ", 0) == 0)
                choices += (choices.empty() ? "" : ", ") + sim_script_command_syntax(k);
        *error = choices.empty() ? "unknown command '" + w[0] + "'" : w[0] + ": " + choices;
        return false;
    }
    SimScriptArgs args;
    args.words.assign(w.begin() + static_cast<long>(nameWords), w.end());
    size_t least, most;
    bool rest;
    arity(command->arguments, &least, &most, &rest);
    if (rest) {
        args.rest = rest_after(line, w[nameWords - 1]);
        // The message cuts the name and one space off the syntax, which works because a row that
        // takes the rest of the line has a non-empty argument text.
        if (args.rest.empty()) {
            *error = std::string(command->name) + " needs " +
                     sim_script_command_syntax(*command).substr(std::strlen(command->name) + 1);
            return false;
        }
    } else if (args.words.size() < least || args.words.size() > most) {
        *error = "wrong number of arguments; usage: " + sim_script_command_syntax(*command);
        return false;
    }
    c.kind = command->kind;
    if (!command->parse(args, &c, error))
        return false;
    *out = c;
    return true;
}
