// The SD-card browser page ("browser") and the launch of the card's games.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/pages.h"

struct DirNode;

extern const Page browserPage;
extern int browserDrawn;

// Opens the selected entry of `level` (browserCur): a subdirectory becomes
// the level on screen, a game is run through the card's start script and the
// display is taken back afterwards. Runs under uiLock and keeps it throughout.
void browser_activate(DirNode* level);

// The decisions behind the page, over plain values.

// Selection after a press of `code` on a level of `count` entries whose
// selection is `sel`; keys other than the four directions keep `sel`.
int browser_next_sel(int code, int sel, int count);

// The system of a game file, from the text after its last dot: index 1..6 and
// the front end's configuration file name, or index 0 and "" when no row of
// the table matches.
struct RomSystem {
    int index;
    const char* cfg;
};
RomSystem rom_system(const char* name);

// The start script's command line: the script, the index, and the two paths,
// each path one shell word passed on byte for byte.
std::string rom_command(int index, const std::string& cfg_path, const std::string& rom_path);

// The longest command line the shell can be handed: one argument of execve.
size_t rom_command_limit();
