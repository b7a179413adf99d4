/*
 * One table pairs keyboard keys with actions; an action's prefix tells gamepad keys from script
 * commands, and the labelled rows make up the legend.
 */
#include "sim/window_keys.h"

#include <cstring>

// Row order is also legend order; Keypad Enter carries no label, so TR appears there once.
const SimWindowKey simWindowKeys[] = {
    {"Up", "KEY_UP", nullptr},
    {"Down", "KEY_DOWN", nullptr},
    {"Left", "KEY_LEFT", nullptr},
    {"Right", "KEY_RIGHT", nullptr},
    {"Z", "BTN_SOUTH", "A"},
    {"X", "BTN_EAST", "B"},
    {"Return", "BTN_TR", "TR"},
    {"Keypad Enter", "BTN_TR", nullptr},
    {"Backspace", "BTN_TL", "TL"},
    {"A", "BTN_WEST", nullptr},
    {"S", "BTN_NORTH", nullptr},
    {"Q", "BTN_TL2", nullptr},
    {"W", "BTN_TR2", nullptr},
    {"Space", "BTN_START", nullptr},
    {"Tab", "BTN_SELECT", nullptr},
    {"M", "BTN_MODE", nullptr},
    {"F1", "card insert", nullptr},
    {"F2", "card remove", nullptr},
    {"F3", "pad add 3", nullptr},
    {"F4", "pad remove 3", nullptr},
    {"F5", "card insert .card-factory", nullptr},
    {"F12", "snapshot", nullptr},
    {"Escape", "quit", nullptr},
};
const size_t simWindowKeyCount = sizeof simWindowKeys / sizeof simWindowKeys[0];

bool sim_window_key_is_gamepad(const char* action)
{
    // Only the prefix counts: "BTN_TR" matches, "card insert" does not.
    return std::strncmp(action, "KEY_", 4) == 0 || std::strncmp(action, "BTN_", 4) == 0;
}

std::string sim_window_key_legend()
{
    std::string legend;
    // The first labelled row gets "pad " in front, later ones a comma.
    for (const SimWindowKey& k : simWindowKeys)
        if (k.label)
            legend += std::string(legend.empty() ? "pad " : ", ") + k.label + ": " + k.key;
    return legend;
}
