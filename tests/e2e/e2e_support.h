// Roots with known pictures and recording scripts, and launcher-sim run as a
// process over them, for the end-to-end journeys.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/programs.h"
#include "support/files.h"

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The colours of the test root's pictures.
extern const Rgb kBackground;  // background.jpg (flat; read back from a snapshot for exact checks)
extern const Rgb kPreview;     // game_prev.jpg
extern const Rgb kLegal;       // legal.jpg
extern const Rgb kBrowserBg;   // browser_bg.jpg
extern const Rgb kListSel;     // list_sel.png, opaque
extern const Rgb kSelectBox;   // messagebox_sel.png, its opaque frame
extern const Rgb kQaIdle;      // key pictures, variant 0
extern const Rgb kQaNext;      // key pictures, variant 1
Rgb game_colour(int n);        // game_N.png: top half opaque, bottom half alpha 128
constexpr int kGameW = 120, kGameH = 100;
extern const int kMenuPos[6][2];

struct Image {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const;
};
bool read_png(const std::string& path, Image* out);

// A fresh root in a temporary directory, removed with the snapshots and
// launcher-sim's output beside it unless the test has failed (then its place
// is printed on standard error). The card lies in ROOT/.card (out); its game
// directory holds the directory "Sub" and 44 games g00.nes..g43.nes; Sub
// holds one game whose name the shell would misread. ROOT/.card-factory
// carries the test marker. start.sh and start_sdcard.sh append their
// arguments, each ended by a zero byte, and a line break to
// ROOT/data/start.sh.log and ROOT/data/start_sdcard.sh.log.
class TestRoot {
public:
    TestRoot();
    const std::string& path() const { return dir; }
    std::string file(const std::string& rel) const { return dir + "/" + rel; }
    // Each call of a script, as its list of arguments.
    std::vector<std::vector<std::string>> calls(const std::string& log) const;
    // Both game scripts go on recording, then take `seconds` (as sleep(1)
    // reads it) before they return, as a game that is played for a while.
    void games_last(const std::string& seconds) const;
    static const char* hostileName();

private:
    TempDir parent;
    std::string dir;
};

struct SimRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs launcher-sim --root ROOT --headless with the script text (written to
// a file) and the extra arguments; snapshots go to the root's parent.
SimRun run_sim(const TestRoot& root, const std::string& script, const std::vector<std::string>& args = {});

std::string launcher_sim_path();
