/*
 * Splits LAUNCHER_EMULATOR at whitespace, with no regard for quotes, into the words of a command
 * prefix.
 */
#include "support/emulator.h"

#include <cstdlib>
#include <sstream>

std::vector<std::string> emulator_prefix()
{
    std::vector<std::string> words;
    if (const char* e = std::getenv("LAUNCHER_EMULATOR")) {
        std::istringstream in(e);
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    return words;
}
