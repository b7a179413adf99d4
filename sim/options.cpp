/*
 * Reads the command line into a SimOptions. Each argument is looked up in the simOptions table;
 * its value comes from after "=" or from the next argument, and the row's handler checks and
 * stores it. The handlers write to a local copy that reaches the caller only when the whole line
 * is accepted, so a refused line changes nothing but the error text. --help and --version just set
 * flags here, and the usage text and version string come from the build.
 */
#include "sim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifndef LAUNCHER_VERSION
#error "the build gives LAUNCHER_VERSION"
#endif

namespace {

bool parse_positive(const char* text, double* out)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    // strtod sets errno on overflow ("1e999") but does not reset it on success, hence the clearing
    // above. It reads "inf" and "nan" without an error, and nan is not <= 0 either, so isfinite
    // has to catch it. "2x" stops short of the terminator and is refused.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v <= 0)
        return false;
    *out = v;
    return true;
}

bool set_root(const std::string& v, SimOptions* o, std::string* error)
{
    if (v.empty()) {
        *error = "--root needs a directory";
        return false;
    }
    o->root = v;
    return true;
}

bool set_headless(const std::string&, SimOptions* o, std::string*)
{
    o->headless = true;
    return true;
}

bool set_script(const std::string& v, SimOptions* o, std::string* error)
{
    if (v.empty()) {
        *error = "--script needs a file or -";
        return false;
    }
    o->script = v;
    return true;
}

bool set_time_scale(const std::string& v, SimOptions* o, std::string* error)
{
    if (!parse_positive(v.c_str(), &o->timeScale)) {
        *error = "--time-scale needs a positive number, not '" + v + "'";
        return false;
    }
    return true;
}

// An empty value is accepted, since it stands for the device's default topology.
bool set_topology(const std::string& v, SimOptions* o, std::string*)
{
    o->topology = v;
    return true;
}

bool set_snapshot_dir(const std::string& v, SimOptions* o, std::string*)
{
    o->snapshotDir = v;
    return true;
}

bool set_settle_timeout(const std::string& v, SimOptions* o, std::string* error)
{
    double ms = 0;
    // The limit is one hour, which also keeps the cast below in range; a fraction is cut off, so
    // 1500.7 is stored as 1500.
    if (!parse_positive(v.c_str(), &ms) || ms > 3600000) {
        *error = "--settle-timeout needs a number of milliseconds, not '" + v + "'";
        return false;
    }
    o->settleTimeoutMs = static_cast<unsigned>(ms);
    return true;
}

bool set_help(const std::string&, SimOptions* o, std::string*)
{
    o->help = true;
    return true;
}

bool set_version(const std::string&, SimOptions* o, std::string*)
{
    o->version = true;
    return true;
}

const SimOption* find_option(const std::string& name)
{
    for (size_t i = 0; i < simOptionCount; i++)
        if (name == simOptions[i].name)
            return &simOptions[i];
    // The one short form.
    return name == "-h" ? find_option("--help") : nullptr;
}

}  // namespace

const SimOption simOptions[] = {
    {"--root", "DIR", set_root, "every fixed path P is DIR/P"},
    {"--headless", nullptr, set_headless, "no window"},
    {"--script", "FILE", set_script, "control commands, run in order"},
    {"--time-scale", "N", set_time_scale, "the launcher's clock runs N times faster"},
    {"--topology", "FILE", set_topology, "the stand-in device's connectors, modes, encoders, CRTCs and planes"},
    {"--snapshot-dir", "DIR", set_snapshot_dir, "where relative snapshot paths go"},
    {"--settle-timeout", "MS", set_settle_timeout, "the longest one settle waits"},
    {"--help", nullptr, set_help,
     "prints the command line, the window keys, the script commands and the topology file"},
    {"--version", nullptr, set_version, "prints launcher-sim's version"},
};
const size_t simOptionCount = sizeof simOptions / sizeof simOptions[0];

bool parse_sim_options(int argc, const char* const* argv, SimOptions* out, std::string* error)
{
    SimOptions o;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        // Only an argument starting with "--" is split, at its first "=": "--root=/a=b" gives the
        // value "/a=b".
        size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
        }
        const SimOption* option = find_option(arg);
        if (!option) {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        // Testing eq and not the value also refuses "--headless=" with nothing after it.
        if (!option->argument && eq != std::string::npos) {
            *error = "option " + arg + " takes no value";
            return false;
        }
        if (option->argument && eq == std::string::npos) {
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value (" + option->argument + ")";
                return false;
            }
            // Taken as it stands, even with a leading dash, so that "--script -" can name standard
            // input.
            value = argv[++i];
        }
        if (!option->set(value, &o, error))
            return false;
    }
    *out = o;
    return true;
}

std::string sim_usage()
{
    // Made at build time from docs/pc-build.md (sim/make_usage.py).
    return
#include "sim_usage.inc"
        ;
}

const char* sim_version()
{
    return LAUNCHER_VERSION;
}
