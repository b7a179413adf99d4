/*
 * Turns one line of script text into one SimCommand. The line is split at whitespace and its first
 * word picks a branch. Branches with separate arguments check their number before indexing them,
 * then read them through the helpers above. uevent and snapshot go back to the raw line instead,
 * because their text may contain spaces. The command is built in a local and reaches the caller
 * only on success.
 */
#include "sim/script.h"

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

// Searched from the top by exact, case-sensitive name. A name missing here can still be given as a
// number.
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
    // As strtol stops at once on an empty word with *end at '\0', the word would otherwise count
    // as 0.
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

// Like the two helpers below, fills in the error text itself, so that callers can chain the calls
// with || and just return false.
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
    // Valid codes start at 0, so a negative result can only mean failure.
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

// Returns the text after word, trimmed at both ends but with its inner spaces kept: "snapshot  my
// shot.png " gives "my shot.png". The word must occur in line; both callers pass the command they
// have just read as its first word, so the first match is the right one.
std::string rest_after(const std::string& line, const std::string& word)
{
    size_t at = line.find(word);
    at += word.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        at++;
    size_t end = line.size();
    // The '\r' is dropped too, so lines with CRLF endings do not carry it into a file name or
    // header.
    while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r'))
        end--;
    return line.substr(at, end - at);
}

}  // namespace

// Names are tried before numbers, and no name in the table reads as a number, so the two cannot
// clash.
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

bool parse_script_line(const std::string& line, SimCommand* out, std::string* error)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    SimCommand c;
    // Words read with >> are not empty, so w[0][0] exists. A '#' marks a comment only at the start
    // of the first word; after a command it counts as an argument.
    if (w.empty() || w[0][0] == '#') {
        *out = c;
        return true;
    }
    const std::string& op = w[0];
    // Bounds the number of arguments, not counting the command word. The subtraction cannot wrap
    // because w has at least one word here. It has to run before w[1] and later words are used.
    auto count = [&](size_t lo, size_t hi) {
        if (w.size() - 1 < lo || w.size() - 1 > hi) {
            *error = op + ": wrong number of arguments";
            return false;
        }
        return true;
    };

    if (op == "key") {
        if (!count(2, 3) || !parse_code(w[1], &c.code, error) || !parse_value(w[2], &c.value, error))
            return false;
        // w includes the command, so four words mean that the optional device was given. Otherwise
        // the device stays 0.
        if (w.size() == 4 && !parse_device(w[3], &c.device, error))
            return false;
        c.kind = SimCommandKind::Key;
        c.type = EV_KEY;
    } else if (op == "event") {
        long type;
        if (!count(3, 4))
            return false;
        if (!parse_int(w[1], 0, 65535, &type)) {
            *error = "bad event type '" + w[1] + "'";
            return false;
        }
        if (!parse_code(w[2], &c.code, error) || !parse_value(w[3], &c.value, error))
            return false;
        if (w.size() == 5 && !parse_device(w[4], &c.device, error))
            return false;
        c.kind = SimCommandKind::Event;
        c.type = static_cast<int>(type);
    } else if (op == "tap") {
        if (!count(1, 2) || !parse_code(w[1], &c.code, error))
            return false;
        if (w.size() == 3 && !parse_device(w[2], &c.device, error))
            return false;
        c.kind = SimCommandKind::Tap;
        // value stays 0 for a tap, since the line gives only a code and a device.
        c.type = EV_KEY;
    } else if (op == "card") {
        if (!count(1, 2))
            return false;
        if (w[1] == "insert") {
            c.kind = SimCommandKind::CardInsert;
            // Without a DIR the card directory is ".card", which then passes through the same
            // check as a given name.
            c.text = w.size() == 3 ? w[2] : ".card";
            // Only a single path component may pass: "a/b" and ".." are refused, and so is the
            // name "sdcard".
            if (c.text.find('/') != std::string::npos || c.text == "." || c.text == ".." || c.text == "sdcard") {
                *error = "card insert: DIR is a directory name of the root, not '" + c.text + "'";
                return false;
            }
        } else if (w[1] == "remove" && w.size() == 2) {
            // count() lets a second argument through for insert's sake, so the size test is what
            // rejects "card remove x".
            c.kind = SimCommandKind::CardRemove;
        } else {
            *error = "card: insert [DIR] or remove";
            return false;
        }
    } else if (op == "pad") {
        if (!count(2, 2))
            return false;
        if (w[1] == "add")
            c.kind = SimCommandKind::PadAdd;
        else if (w[1] == "remove")
            c.kind = SimCommandKind::PadRemove;
        else {
            *error = "pad: add N or remove N";
            return false;
        }
        if (!parse_device(w[2], &c.device, error))
            return false;
    } else if (op == "uevent") {
        // No count() here: a header of several words is kept as one text, and only an empty one is
        // an error.
        c.text = rest_after(line, "uevent");
        if (c.text.empty()) {
            *error = "uevent needs a header line";
            return false;
        }
        c.kind = SimCommandKind::Uevent;
    } else if (op == "wait") {
        long ms;
        if (!count(1, 1))
            return false;
        if (!parse_int(w[1], 0, 3600000, &ms)) {
            *error = "wait: bad number of milliseconds '" + w[1] + "'";
            return false;
        }
        c.kind = SimCommandKind::Wait;
        c.ms = static_cast<uint32_t>(ms);
    } else if (op == "settle") {
        if (!count(0, 1))
            return false;
        if (w.size() == 2 && w[1] != "game") {
            *error = "settle: expected nothing or 'game', got '" + w[1] + "'";
            return false;
        }
        c.kind = SimCommandKind::Settle;
        // By now a second word can only be "game", so the word count alone decides the flag.
        c.on = w.size() == 2;
    } else if (op == "snapshot") {
        c.text = rest_after(line, "snapshot");
        if (c.text.empty()) {
            *error = "snapshot needs a file name";
            return false;
        }
        c.kind = SimCommandKind::Snapshot;
    } else if (op == "kms") {
        if (!count(1, 2))
            return false;
        // The two forms differ in length, so each tests the exact size: "kms steal on" and a bare
        // "kms fail-setup" both end in the error below.
        if (w[1] == "steal" && w.size() == 2) {
            c.kind = SimCommandKind::KmsSteal;
        } else if (w[1] == "fail-setup" && w.size() == 3 && (w[2] == "on" || w[2] == "off")) {
            c.kind = SimCommandKind::KmsFailSetup;
            c.on = w[2] == "on";
        } else {
            *error = "kms: steal, or fail-setup on|off";
            return false;
        }
    } else if (op == "quit") {
        if (!count(0, 0))
            return false;
        c.kind = SimCommandKind::Quit;
    } else {
        *error = "unknown command '" + op + "'";
        return false;
    }
    *out = c;
    return true;
}
