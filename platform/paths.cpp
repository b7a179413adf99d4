/*
 * Puts the root set by paths_set_root() in front of every fixed path and picture name. Each path
 * is built in a SysPath returned by value, so the only state shared between calls is the root,
 * which must be set before the first path is built.
 */
#include "platform/paths.h"

#include <cstdarg>
#include <cstdio>

static std::string pathRoot;

int paths_set_root(const std::string& root)
{
    // Trailing slashes go because each fixed path brings its own: "/tmp/sim//" is kept as
    // "/tmp/sim", and "/" becomes the empty root.
    size_t length = root.size();
    while (length > 0 && root[length - 1] == '/')
        length--;
    if (length > PATH_MAX - PATH_FIXED_BYTES)
        return -1;
    pathRoot.assign(root, 0, length);
    return 0;
}

const std::string& paths_root()
{
    return pathRoot;
}

// snprintf's result tells whether everything fitted; a path cut short would
// name another file, so it is dropped whole.
static void keep_if_whole(SysPath* path, int length)
{
    if (length < 0 || size_t(length) >= sizeof path->text)
        path->text[0] = '\0';
}

SysPath sys_path(const char* fixed)
{
    SysPath path;
    keep_if_whole(&path, std::snprintf(path.text, sizeof path.text, "%s%s", pathRoot.c_str(), fixed));
    return path;
}

SysPath image_path(const char* format, ...)
{
    SysPath path;
    int length = std::snprintf(path.text, sizeof path.text, "%s" PATH_IMAGES_DIR, pathRoot.c_str());
    if (length >= 0 && size_t(length) < sizeof path.text) {
        va_list args;
        va_start(args, format);
        int more = std::vsnprintf(path.text + length, sizeof path.text - length, format, args);
        va_end(args);
        length = more < 0 ? more : length + more;
    }
    keep_if_whole(&path, length);
    return path;
}
