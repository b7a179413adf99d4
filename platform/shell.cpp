/*
 * Builds shell words and runs command lines, blocking until they finish. Paths get the root first
 * and are quoted afterwards, so that special characters in the root are covered too.
 */
#include "platform/shell.h"

#include <cstdlib>
#include <cstring>

#include "platform/no_memory.h"
#include "platform/paths.h"

static bool shell_safe(const std::string& s)
{
    // An empty string needs the quotes: unquoted, it would vanish from the command line instead of
    // being an empty argument.
    if (s.empty() || s[0] == '-')
        return false;
    for (unsigned char c : s) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr would find the list's own terminator for a NUL byte.
        if (!alnum && (c == '\0' || !std::strchr("/._-+,=:@%", c)))
            return false;
    }
    return true;
}

std::string shell_quote(const std::string& s)
{
    if (shell_safe(s))
        return s;
    std::string out = "'";
    for (char c : s) {
        // The quote is closed, escaped and reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string shell_path(const char* fixed)
{
    return shell_quote(sys_path(fixed));
}

int run_shell(const std::string& command)
{
    return std::system(command.c_str());
}

int drop_caches()
{
    std::string command;
    if (!no_memory_guard(PATH_DROP_CACHES, [&command] { command = "echo 3 > " + shell_path(PATH_DROP_CACHES); }))
        return -1;
    return run_shell(command);
}
