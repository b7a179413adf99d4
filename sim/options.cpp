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
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v <= 0)
        return false;
    *out = v;
    return true;
}

} // namespace

bool parse_sim_options(int argc, const char* const* argv, SimOptions* out, std::string* error)
{
    SimOptions o;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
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
            o.settleTimeoutMs = static_cast<unsigned>(ms);
        } else if (arg == "--help" || arg == "-h") {
            if (!no_value())
                return false;
            o.help = true;
        } else {
            *error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    *out = o;
    return true;
}

std::string sim_usage()
{
    return R"(usage: launcher-sim [--root DIR] [--headless] [--script FILE|-] [--time-scale N]
                    [--topology FILE] [--snapshot-dir DIR] [--settle-timeout MS]

The console's launcher on a PC: the same program, with every fixed path under
a root directory, a virtual display device and devices fed from a window or a
script.

  --root DIR          every fixed path P is DIR/P (default: the build's demo root)
  --headless          no window
  --script FILE|-     run the control commands of FILE (- = standard input),
                      then exit with status 0
  --time-scale N      the launcher's clock runs N times faster, its sleeps are
                      N times shorter
  --topology FILE     the virtual display device's connectors, modes, encoders,
                      CRTCs and planes (see docs/pc-build.md)
  --snapshot-dir DIR  where relative snapshot paths of the script go (default:
                      the working directory)
  --settle-timeout MS how long one settle command waits at most (default 20000)

Window keys (the gamepad of the console):
  arrows        KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT
  Return        BTN_TR     (select)
  Backspace     BTN_TL     (back; hold it, the key repeats)
  Z  X          BTN_SOUTH (A), BTN_EAST (B)
  A  S          BTN_WEST, BTN_NORTH
  Q  W          BTN_TL2, BTN_TR2
  Space  Tab    BTN_START, BTN_SELECT
  M             BTN_MODE
  F1  F2        card insert, card remove
  F3  F4        pad add 3, pad remove 3
  F5            card insert .card-factory (the card with the test marker)
  F12           snapshot into the snapshot directory
  Escape        quit (closing the window too)

Script commands (one per line; blank lines and lines starting with # are skipped):
  key CODE VALUE [DEV]      key event (type 1) and a synchronisation event on
                            dev/input/eventDEV (default 0); CODE is a number
                            or a name such as KEY_UP or BTN_TR
  event TYPE CODE VALUE [DEV]  one raw event
  tap CODE [DEV]            press and release (each with its synchronisation)
  card insert [DIR]         the card goes in: dev/mmcblk0 appears, DIR of the
                            root (default .card) becomes sdcard, hot-plug message
  card remove               the card goes out (sdcard goes back to where it came from)
  pad add N | pad remove N  a pad as dev/input/eventN, with its hot-plug message
  uevent HEADER             a raw hot-plug message with that header line
  wait MS                   wait MS real milliseconds
  settle                    wait until everything that is due has been drawn
                            (or a game script is running)
  snapshot FILE             what the display shows, as a PNG of the mode's size
  kms steal                 another program puts its framebuffer on the plane
  kms fail-setup on|off     later display set-ups fail
  quit                      exit with status 0
)";
}
