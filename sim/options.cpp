/*
 * Turns the command line into a SimOptions and supplies the help text. One loop walks the
 * arguments, splits "--name=value" and compares the name with the known options. Two lambdas
 * settle whether a value belongs to the option, and numbers go through a strict parser. The
 * options collect in a local that is copied out only when every argument was good.
 */
#include "sim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool parse_positive(const char* text, double* out)
{
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan", and a NaN would slip past v <= 0, so finiteness is
    // tested separately. end == text catches text without any number.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v <= 0)
        return false;
    *out = v;
    return true;
}

}  // namespace

bool parse_sim_options(int argc, const char* const* argv, SimOptions* out, std::string* error)
{
    SimOptions o;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        // Kept apart from value because "--topology=" has an inline value that is empty.
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        // Takes the inline value, or else steps i forward to consume the next argument, whatever
        // it looks like: "--root --headless" makes "--headless" the root.
        auto need_value = [&](std::string* dst) {
            if (hasInline) {
                *dst = value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            *dst = argv[++i];
            return true;
        };
        auto no_value = [&]() {
            if (hasInline) {
                *error = "option " + arg + " takes no value";
                return false;
            }
            return true;
        };
        if (arg == "--root") {
            if (!need_value(&o.root))
                return false;
            if (o.root.empty()) {
                *error = "--root needs a directory";
                return false;
            }
        } else if (arg == "--headless") {
            if (!no_value())
                return false;
            o.headless = true;
        } else if (arg == "--script") {
            if (!need_value(&o.script))
                return false;
            if (o.script.empty()) {
                *error = "--script needs a file or -";
                return false;
            }
        } else if (arg == "--time-scale") {
            std::string v;
            if (!need_value(&v))
                return false;
            if (!parse_positive(v.c_str(), &o.timeScale)) {
                *error = "--time-scale needs a positive number, not '" + v + "'";
                return false;
            }
        } else if (arg == "--topology") {
            if (!need_value(&o.topology))
                return false;
        } else if (arg == "--snapshot-dir") {
            if (!need_value(&o.snapshotDir))
                return false;
        } else if (arg == "--settle-timeout") {
            std::string v;
            double ms = 0;
            if (!need_value(&v))
                return false;
            if (!parse_positive(v.c_str(), &ms) || ms > 3600000) {
                *error = "--settle-timeout needs a number of milliseconds, not '" + v + "'";
                return false;
            }
            // The fraction is cut off: 1500.9 becomes 1500. The limit of 3600000 above keeps the
            // cast in range.
            o.settleTimeoutMs = static_cast<unsigned>(ms);
        } else if (arg == "--help" || arg == "-h") {
            if (!no_value())
                return false;
            // Parsing goes on, so a bad argument after --help still makes the call fail.
            o.help = true;
        } else {
            *error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    *out = o;
    return true;
}

// The included text stands between return and the semicolon, so it has to form one expression that
// converts to std::string.
std::string sim_usage()
{
    // Made at build time from docs/pc-build.md (sim/make_usage.py).
    return
#include "sim_usage.inc"
        ;
}
