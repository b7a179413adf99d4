// The command line of launcher-sim.
#pragma once

#include <cstddef>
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
    bool version = false;
};

// The options, one row each: the name, the argument's placeholder (null for
// an option without a value), the handler that stores the value (refusing it
// with a reason in `error`) and how the option's entry on docs/pc-build.md
// ("Command line") begins. A value comes as the next argument or after "=".
struct SimOption {
    const char* name;      // "--root"
    const char* argument;  // "DIR", or null
    bool (*set)(const std::string& value, SimOptions* out, std::string* error);
    const char* help;
};
extern const SimOption simOptions[];
extern const size_t simOptionCount;

// Parses argv[1..]. On failure returns false with a one-line reason in `error`.
bool parse_sim_options(int argc, const char* const* argv, SimOptions* out, std::string* error);

// The --help text: the command line, the window keys, the script commands and
// the topology file, as docs/pc-build.md gives them.
std::string sim_usage();

// The project's version ("1.0.0"), as the build gives it.
const char* sim_version();
