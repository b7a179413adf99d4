// A recording stand-in for the drawing, display and sound calls the pages
// make, and the temporary root every page test runs under.
#pragma once

#include <string>
#include <vector>

// Every call, one line each: "load <picture> <x> <y> <convert>",
// "fullscreen <picture>", "blit <picture> <x> <y>", "fill <hex>",
// "colour <r> <g> <b> <a>", "text <x> <y> <bold> <text>", "game_started"
// (game_begins), "sound_stop", "fb_release", "fb_init", "retarget";
// the state calls ("game_started", "sound_stop", "fb_release") carry
// " running=<gameRunning>". Pictures are named by their
// file name; a surface that was never loaded is "(none)".
extern std::vector<std::string> uiLog;

// Lines of uiLog that begin with `prefix`.
std::vector<std::string> ui_calls(const std::string& prefix);
// Number of pictures loaded and not yet freed.
int ui_live_surfaces();

// A fresh directory made the root of every fixed path for the test's life;
// the working directory is put back to "/" before it is removed.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    const std::string& dir() const { return dir_; }
    // Under the root: the card's game directory and any fixed path.
    std::string game(const std::string& rel = "") const;
    void mkdir(const std::string& fixed_rel) const;
    void write(const std::string& fixed_rel, const std::string& data) const;

private:
    std::string dir_;
};
