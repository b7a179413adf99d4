/*
 * Prefixes fixed paths with one shared root, whose trailing slashes are dropped because each fixed
 * path brings its own.
 */
#include "platform/paths.h"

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

std::string image_path(const char* name)
{
    return sys_path(PATH_IMAGES_DIR) + name;
}
