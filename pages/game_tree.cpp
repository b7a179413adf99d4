#include "pages/game_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/no_memory.h"
#include "platform/paths.h"

DirNode* browserRoot = nullptr;
DirNode* browserCur = nullptr;

static const char gameExts[13][10] = {
    ".nes", ".fds", ".bin", ".smd", ".gg", ".gen", ".sfc", ".smc", ".gba", ".gbc", ".gb", ".a26", ".a78",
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

// What the two passes found: the names one after another, each ended by a
// NUL, subdirectories first; the list is made from them once the scan is over.
struct Found {
    std::vector<char> names;
    int32_t dirs = 0;
    int32_t games = 0;
};

// A name that memory cannot be found for is reported and left out.
void add_name(Found& found, const char* name, int32_t kind)
{
    const size_t len = std::strlen(name) + 1;
    no_memory_guard(name, [&] {
        std::vector<char>& b = found.names;
        // Grown by doubling, the one allocation that can fail; the insert
        // then cannot.
        if (b.capacity() - b.size() < len)
            b.reserve(std::max(b.size() + len, 2 * b.capacity()));
        b.insert(b.end(), name, name + len);
        (kind == ENTRY_DIR ? found.dirs : found.games)++;
    });
}

// Whether the listed entry is a directory, as its status read without
// following links would say: the listing's own type where it gives one (FAT,
// exFAT, ext4 and tmpfs do; a link is DT_LNK, not a directory), the status
// read relative to the listing's descriptor only where it does not. Reading
// the status by name costs a lookup per entry, and on FAT a lookup of a name
// not yet cached walks the folder from its start. -1 when the status cannot
// be read.
int entry_is_dir(int fd, const struct dirent* de)
{
    if (de->d_type != DT_UNKNOWN)
        return de->d_type == DT_DIR;
    struct stat st;
    if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    return S_ISDIR(st.st_mode);
}

// One pass over the directory. The status read (where the listing gives no
// type) is relative to the listing's own descriptor, so it names the listed
// entry even if the working directory could not be changed. Entries whose
// status cannot be read are skipped.
bool scan_pass(const DirNode* node, Found& found, bool dirs)
{
    DirHolder d{opendir(node->path.c_str())};
    if (!d.dir) {
        std::printf("open %s error%d\n", node->path.c_str(), dirs ? 1 : 2);
        return false;
    }
    bool entered = chdir(node->path.c_str()) == 0;
    int fd = dirfd(d.dir);
    while (struct dirent* de = readdir(d.dir)) {
        int is_dir = entry_is_dir(fd, de);
        if (is_dir < 0)
            continue;
        if (dirs) {
            if (is_dir && std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
                add_name(found, de->d_name, ENTRY_DIR);
        } else if (!is_dir && game_file_kind(de->d_name) == ENTRY_GAME) {
            add_name(found, de->d_name, ENTRY_GAME);
        }
    }
    if (entered && chdir("..") != 0)
        std::printf("chdir %s/..: %s\n", node->path.c_str(), std::strerror(errno));
    return true;
}

// The level's list from what the scan found: one array of entries, linked in
// its order, over the names kept in one buffer of their exact size. Throws
// std::bad_alloc with the level left empty.
void make_list(DirNode* node, Found& found)
{
    const int32_t count = found.dirs + found.games;
    if (count == 0)
        return;
    // The names' slack goes back first (or stays, when it cannot), so that
    // it is not held beside the new array.
    found.names.shrink_to_fit();
    std::vector<DirEntry> list(size_t(count), DirEntry{});
    node->nameBuffer = std::move(found.names);
    const char* name = node->nameBuffer.data();
    for (int32_t i = 0; i < count; i++) {
        DirEntry& e = list[size_t(i)];
        e.prev = i > 0 ? &e - 1 : nullptr;
        e.next = i + 1 < count ? &e + 1 : nullptr;
        e.name = name;
        e.kind = i < found.dirs ? ENTRY_DIR : ENTRY_GAME;
        name += std::strlen(name) + 1;
    }
    // The move keeps the array where it is, so the links stay good.
    node->entryArray = std::move(list);
    node->entries = node->entryArray.data();
    node->count = count;
}

void free_level(DirNode* node)
{
    if (node->parent)
        node->parent->child = nullptr;
    delete node;
}

}  // namespace

DirNode* dir_node_open(const std::string& path)
{
    DirNode* node = no_memory_guard<DirNode*>(nullptr, path.c_str(), [&] {
        return new DirNode{nullptr, nullptr, nullptr, path, 0, 0, {}, {}};
    });
    if (!node)
        return nullptr;
    Found found;
    if (scan_pass(node, found, true))
        scan_pass(node, found, false);
    no_memory_guard(path.c_str(), [&] { make_list(node, found); });
    return node;
}

DirEntry* dir_entry_at(const DirNode* level, int index)
{
    if (!level || index < 0 || index >= level->count)
        return nullptr;
    return level->entries + index;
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
                                            [] { return dir_node_open(sys_path(PATH_SDCARD_GAME_DIR).c_str()); });
    browserCur = browserRoot;
}

void browser_tree_close()
{
    browserCur = nullptr;
    if (browserRoot)
        dir_tree_free(browserRoot);
    browserRoot = nullptr;
}
