#include "platform/paths.h"

#include <cstdlib>
#include <cstring>

static std::string pathRoot;

void paths_set_root(const std::string& root)
{
    pathRoot = root;
    while (!pathRoot.empty() && pathRoot.back() == '/')
        pathRoot.pop_back();
}

const std::string& paths_root()
{
    return pathRoot;
}

std::string sys_path(const char* fixed)
{
    return pathRoot + fixed;
}

static bool shell_safe(const std::string& s)
{
    if (s.empty() || s[0] == '-')
        return false;
    for (unsigned char c : s) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !std::strchr("/._-+,=:@%", c))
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

std::string image_path(const char* name)
{
    return sys_path(PATH_IMAGES_DIR) + name;
}
