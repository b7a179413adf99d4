// The PC build's window: what the virtual display shows, scaled to the
// window, and the keyboard as the console's gamepad. Built with SDL2 when it
// is available (window.cpp), otherwise as window_none.cpp.
#pragma once

#include <string>

// Whether this build has a window at all.
bool sim_window_built();

// Opens the window; the snapshots of its key F12 go into `snapshotDir`
// (made when missing). False (with the reason printed) when no display can
// be had; the caller then runs headless.
bool sim_window_open(const std::string& snapshotDir);

// Runs the window on the calling thread (which must be the process's main
// thread) until it is closed or Escape is pressed; returns then.
void sim_window_run();
