// Programs that a test starts run through the emulator in cross builds
// (tests/CMakeLists.txt sets LAUNCHER_EMULATOR there).
#pragma once

#include <string>
#include <vector>

// The words of LAUNCHER_EMULATOR, to put before the program; none when it is
// not set.
std::vector<std::string> emulator_prefix();
