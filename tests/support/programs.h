// Programs that a test starts as processes. In cross builds they run through
// the emulator (tests/CMakeLists.txt sets LAUNCHER_EMULATOR there).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The words of LAUNCHER_EMULATOR, to put before the program; none when it is
// not set.
std::vector<std::string> emulator_prefix();

// Starts argv[0] (found on PATH) with its standard output and error going to
// the files named (one file for both when the names are the same), its
// standard input from `input` (inherited when -1), the NAME=VALUE settings of
// `env` added to its environment, and no other descriptor of this process.
// The child's pid, or -1.
pid_t start_program(std::vector<std::string> argv, const std::string& outPath, const std::string& errPath,
                    int input = -1, const std::vector<std::string>& env = {});
