// The command line of launcher-sim.
#pragma once

#include <string>

struct SimOptions {
    std::string root;  // empty: the demo root of the build
    bool headless = false;
    std::string script;  // empty: none; "-": standard input
    double timeScale = 1.0;
    std::string topology;     // empty: the stand-in device's default
    std::string snapshotDir;  // relative snapshot paths are taken from here
    unsigned settleTimeoutMs = 20000;
    bool help = false;
};

// Parses argv[1..]. On failure returns false with a one-line reason in `error`.
bool parse_sim_options(int argc, const char* const* argv, SimOptions* out, std::string* error);

// The --help text: the command line, the window keys, the script commands and
// the topology file, as docs/pc-build.md gives them.
std::string sim_usage();
