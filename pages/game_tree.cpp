#include "pages/game_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/no_memory.h"
#include "platform/paths.h"

DirNode* browserRoot = nullptr;
DirNode* browserCur = nullptr;

static const char gameExts[13][10] = {
    ".nes", ".fds", ".bin", ".smd", ".gg", ".gen", ".sfc",
    ".smc", ".gba", ".gbc", ".gb", ".a26", ".a78",
};

int game_file_kind(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return ENTRY_OTHER;
    for (const char* ext : gameExts)
        if (strcasestr(dot, ext))
            return ENTRY_GAME;
    return ENTRY_OTHER;
}

namespace {

struct DirHolder {
    DIR* dir;
    ~DirHolder()
    {
        if (dir)
            closedir(dir);
    }
};

// Appends at `tail`, which follows the list's end across both passes so that
// a level of any size is built in linear time. An entry that cannot be
// allocated is reported and left out.
void append_entry(DirNode* node, DirEntry*& tail, const char* name, int32_t kind)
{
    DirEntry* entry = no_memory_guard<DirEntry*>(nullptr, name,
                                                 [&] { return new DirEntry{tail, nullptr, name, kind}; });
    if (!entry)
        return;
    if (tail)
        tail->next = entry;
    else
        node->entries = entry;
    tail = entry;
    node->count++;
}

// One pass over the directory. The status is read relative to the listing's
// own descriptor (not following links), so it names the listed entry even if
// the working directory could not be changed. Entries whose status cannot be
// read are skipped.
bool scan_pass(DirNode* node, DirEntry*& tail, bool dirs)
{
    DirHolder d{opendir(node->path.c_str())};
    if (!d.dir) {
        std::printf("open %s error%d\n", node->path.c_str(), dirs ? 1 : 2);
        return false;
    }
    bool entered = chdir(node->path.c_str()) == 0;
    int fd = dirfd(d.dir);
    while (struct dirent* de = readdir(d.dir)) {
        struct stat st;
        if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        bool is_dir = S_ISDIR(st.st_mode);
        if (dirs) {
            if (is_dir && std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
                append_entry(node, tail, de->d_name, ENTRY_DIR);
        } else if (!is_dir && game_file_kind(de->d_name) == ENTRY_GAME) {
            append_entry(node, tail, de->d_name, ENTRY_GAME);
        }
    }
    if (entered && chdir("..") != 0)
        std::printf("chdir %s/..: %s\n", node->path.c_str(), std::strerror(errno));
    return true;
}

void free_level(DirNode* node)
{
    if (node->parent)
        node->parent->child = nullptr;
    DirEntry* e = node->entries;
    while (e) {
        DirEntry* next = e->next;
        delete e;
        e = next;
    }
    delete node;
}

} // namespace

DirNode* dir_node_open(const std::string& path)
{
    DirNode* node = no_memory_guard<DirNode*>(nullptr, path.c_str(),
                                              [&] { return new DirNode{nullptr, nullptr, nullptr, path, 0, 0}; });
    if (!node)
        return nullptr;
    DirEntry* tail = nullptr;
    if (scan_pass(node, tail, true))
        scan_pass(node, tail, false);
    return node;
}

DirNode* dir_node_close(DirNode* node)
{
    if (!node)
        return nullptr;
    DirNode* parent = node->parent;
    free_level(node);
    return parent;
}

void dir_tree_free(DirNode* node)
{
    if (!node)
        return;
    // Iterative, deepest level first, so that a deep chain needs no stack.
    DirNode* level = node;
    while (level->child)
        level = level->child;
    for (;;) {
        DirNode* up = level->parent;
        bool last = level == node;
        free_level(level);
        if (last)
            return;
        level = up;
    }
}

void browser_tree_open()
{
    browserRoot = no_memory_guard<DirNode*>(nullptr, PATH_SDCARD_GAME_DIR,
                                            [] { return dir_node_open(sys_path(PATH_SDCARD_GAME_DIR)); });
    browserCur = browserRoot;
}

void browser_tree_close()
{
    browserCur = nullptr;
    if (browserRoot)
        dir_tree_free(browserRoot);
    browserRoot = nullptr;
}
