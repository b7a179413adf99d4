// The window's keys (docs/pc-build.md, "Window keys"), apart from SDL so that
// the page can be checked against them: each key by SDL's name for it, and
// what it does, either a gamepad key (a code name of
// linux/input-event-codes.h, sent as presses, releases and repeats) or a
// script command run once at the press.
#pragma once

#include <cstddef>
#include <string>

struct SimWindowKey {
    const char* key;     // SDL's name of the key ("Return", "F1", "Z", ...)
    const char* action;  // "BTN_TR", or a script line ("pad add 3", "quit")
    const char* label;   // the pad's own name of the key ("A", "TR"), as the
                         // console's pictures name it; null when none
};

extern const SimWindowKey simWindowKeys[];
extern const size_t simWindowKeyCount;

// Whether `action` is a gamepad key rather than a script command.
bool sim_window_key_is_gamepad(const char* action);

// The keys that the console's pictures name, by their names on the pad:
// "pad A: Z, B: X, TR: Return, TL: Backspace". The keyboard maps the pad by
// the keys' places (Z and X the lower buttons), so that the pictures' hints
// ("A open") say which key of the keyboard to press only through this legend.
std::string sim_window_key_legend();
