/*
 * Holds the fixed table that ties SDL key names to gamepad codes or script lines, and tells the
 * two kinds apart by prefix.
 */
#include "sim/window_keys.h"

#include <cstring>

const SimWindowKey simWindowKeys[] = {
    {"Up", "KEY_UP"},        {"Down", "KEY_DOWN"},   {"Left", "KEY_LEFT"},
    {"Right", "KEY_RIGHT"},  {"Return", "BTN_TR"},   {"Keypad Enter", "BTN_TR"},
    {"Backspace", "BTN_TL"}, {"Z", "BTN_SOUTH"},     {"X", "BTN_EAST"},
    {"A", "BTN_WEST"},       {"S", "BTN_NORTH"},     {"Q", "BTN_TL2"},
    {"W", "BTN_TR2"},        {"Space", "BTN_START"}, {"Tab", "BTN_SELECT"},
    {"M", "BTN_MODE"},       {"F1", "card insert"},  {"F2", "card remove"},
    {"F3", "pad add 3"},     {"F4", "pad remove 3"}, {"F5", "card insert .card-factory"},
    {"F12", "snapshot"},     {"Escape", "quit"},
};
// Counted here because the header declares the array without a size, so sizeof cannot work in
// other files.
const size_t simWindowKeyCount = sizeof simWindowKeys / sizeof simWindowKeys[0];

bool sim_window_key_is_gamepad(const char* action)
{
    return std::strncmp(action, "KEY_", 4) == 0 || std::strncmp(action, "BTN_", 4) == 0;
}
