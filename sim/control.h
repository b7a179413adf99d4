// Running the sim's control commands against the launcher in this process.
#pragma once

#include <cstdint>
#include <string>

#include "sim/script.h"

struct SimControlConfig {
    std::string snapshotDir;  // absolute; relative snapshot paths are taken from here
    unsigned settleTimeoutMs = 20000;
};

void sim_control_configure(const SimControlConfig& config);

enum class SimResult { Ok, Failed, Quit };

// Runs one command; on failure the reason is in `error`.
SimResult sim_run_command(const SimCommand& command, std::string* error);

// Waits until everything that is due has been drawn, or a game's script is
// running; with `throughGames` a running game is waited for too, so that the
// launcher has taken the display back and redrawn. False (with the reason)
// after the time-out.
bool sim_settle(unsigned timeoutMs, bool throughGames, std::string* error);

// What the display shows, as a PNG of the mode's size (8-bit R, G, B).
bool sim_snapshot(const std::string& path, std::string* error);

// Writes 8-bit R, G, B rows as a PNG.
bool write_png_rgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height, std::string* error);

// Runs a whole script: a file is parsed in full before its first command
// runs, standard input ("-") line by line. Messages go to standard error,
// each with its line number. Returns the exit status: 0 at the end of the
// script or at quit, 1 after a command that cannot be parsed or fails.
int sim_run_script(const std::string& path);

// Whether one of the game scripts (/data/start.sh, /data/start_sdcard.sh) is
// running as a child of this process.
bool sim_game_script_running();
