#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "pages/game_tree.h"
#include "platform/paths.h"
#include "support/doubles.h"
#include "support/files.h"

namespace fs = std::filesystem;

// Allocation by operator new, which the tree's vectors use, failing on
// demand: once for the first request of at least failOnceFrom bytes, or for
// every request of exactly failSize bytes.
namespace {
std::atomic<size_t> failOnceFrom{0};
std::atomic<size_t> failSize{0};
}  // namespace

void* operator new(size_t n)
{
    size_t from = failOnceFrom;
    if ((from != 0 && n >= from && failOnceFrom.compare_exchange_strong(from, 0)) || (n != 0 && n == failSize))
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Out of line: inlined, the compiler takes the free for a mismatch.
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

// The directory listing of a file system that gives no entry types, for this
// program only: while withholdTypes is set, the C library's readdir reports
// every entry as DT_UNKNOWN (and the entry named vanishing is removed as it
// is listed the second time, in the scan's second pass, as if another
// process had just deleted it). Status reads by name are counted.
namespace {
std::atomic<bool> withholdTypes{false};
std::atomic<int> statusReads{0};
std::string vanishing;
int vanishingSeen = 0;

template <class Fn>
Fn next_symbol(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

template <class Entry>
Entry* listed_entry(DIR* dir, Entry* de)
{
    if (de && withholdTypes) {
        de->d_type = DT_UNKNOWN;
        if (!vanishing.empty() && vanishing == de->d_name && ++vanishingSeen == 2)
            unlinkat(dirfd(dir), de->d_name, 0);
    }
    return de;
}
}  // namespace

// With 64-bit file offsets on a 32-bit system the headers rename both calls
// to their 64-bit forms, and so do they these definitions.
#ifdef __USE_FILE_OFFSET64
#define LISTING_SYMBOL(name) #name "64"
#else
#define LISTING_SYMBOL(name) #name
#endif

extern "C" struct dirent* readdir(DIR* dir)
{
    static auto real = next_symbol<struct dirent* (*)(DIR*)>(LISTING_SYMBOL(readdir));
    return listed_entry(dir, real(dir));
}
extern "C" int fstatat(int fd, const char* name, struct stat* st, int flags)
{
    static auto real = next_symbol<int (*)(int, const char*, struct stat*, int)>(LISTING_SYMBOL(fstatat));
    statusReads++;
    return real(fd, name, st, flags);
}

namespace {

std::vector<std::string> names(const DirNode* node)
{
    std::vector<std::string> out;
    for (const DirEntry* e = node->entries; e; e = e->next)
        out.push_back(std::string(e->kind == ENTRY_DIR ? "d:" : e->kind == ENTRY_GAME ? "g:" : "?:") + e->name);
    return out;
}

// The names the directory listing yields, in its own order.
std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* de = d ? readdir(d) : nullptr)
        out.push_back(de->d_name);
    if (d)
        closedir(d);
    return out;
}

// Checks the links both ways, that count matches the list and that each
// entry is found by its index.
void expect_well_formed(const DirNode* node)
{
    int n = 0;
    const DirEntry* prev = nullptr;
    for (const DirEntry* e = node->entries; e; e = e->next, n++) {
        EXPECT_EQ(e->prev, prev);
        EXPECT_EQ(dir_entry_at(node, n), e);
        prev = e;
    }
    EXPECT_EQ(n, node->count);
    EXPECT_EQ(dir_entry_at(node, n), nullptr);
    EXPECT_EQ(dir_entry_at(node, -1), nullptr);
}

}  // namespace

TEST(GameFileKind, ClassifiesByTheSuffixFromTheLastDot)
{
    struct Case {
        const char* name;
        int kind;
    } cases[] = {
        {"Alpha.NES", ENTRY_GAME}, {"a.nes", ENTRY_GAME},      {"a.nesx", ENTRY_GAME},      {"b.gbx", ENTRY_GAME},
        {"GAME.SFC", ENTRY_GAME},  {"game.Sfc", ENTRY_GAME},   {".hidden.gb", ENTRY_GAME},  {"x.a78", ENTRY_GAME},
        {"x.fds", ENTRY_GAME},     {"c.nes.bak", ENTRY_OTHER}, {"readme.txt", ENTRY_OTHER}, {"game", ENTRY_OTHER},
        {"game.xyz", ENTRY_OTHER}, {"nes", ENTRY_OTHER},       {"x.", ENTRY_OTHER},         {"", ENTRY_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(game_file_kind(c.name), c.kind) << c.name;
    for (const char* ext :
         {".nes", ".fds", ".bin", ".smd", ".gg", ".gen", ".sfc", ".smc", ".gba", ".gbc", ".gb", ".a26", ".a78"})
        EXPECT_EQ(game_file_kind((std::string("x") + ext).c_str()), ENTRY_GAME) << ext;
}

// The same list, kinds and order whether the listing gives each entry's type
// or only its name (the status then read entry by entry), and no status read
// where the listing gives the type.
TEST(DirNodeOpen, ListsSubdirectoriesThenGamesEachInListingOrder)
{
    TempRoot root;
    std::string g = rooted(PATH_SDCARD_GAME_DIR);
    for (const char* d : {"b", "a", "roms.nes", "empty"})
        fs::create_directories(g + "/" + d);
    for (const char* f : {"z.nes", "a.gba", ".hidden.gb", "readme.txt", "game", "c.nes.bak"})
        root.write(std::string(PATH_SDCARD_GAME_DIR "/") + f, "x");
    // Not followed: a link to a directory is a file candidate, listed only by
    // its own name's suffix; so are links to files, dangling links and pipes.
    fs::create_directory_symlink(g + "/a", g + "/link.nes");
    fs::create_directory_symlink(g + "/a", g + "/linkdir");
    fs::create_symlink(g + "/z.nes", g + "/tofile.sfc");
    fs::create_symlink(g + "/nowhere", g + "/dangling.gba");
    ASSERT_EQ(mkfifo((g + "/pipe.nes").c_str(), 0644), 0);

    std::vector<std::string> dirs, games;
    const std::vector<std::string> all = listing(g);
    for (const std::string& n : all) {
        if (n == "b" || n == "a" || n == "roms.nes" || n == "empty")
            dirs.push_back("d:" + n);
        else if (n == "z.nes" || n == "a.gba" || n == ".hidden.gb" || n == "link.nes" || n == "tofile.sfc" ||
                 n == "dangling.gba" || n == "pipe.nes")
            games.push_back("g:" + n);
    }
    std::vector<std::string> expected = dirs;
    expected.insert(expected.end(), games.begin(), games.end());

    for (bool withhold : {false, true}) {
        SCOPED_TRACE(withhold ? "listing without types" : "listing with types");
        withholdTypes = withhold;
        statusReads = 0;
        DirNode* node = dir_node_open(g);
        withholdTypes = false;
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(names(node), expected);
        // Two passes, each reading every entry's status or none.
        EXPECT_EQ(statusReads, withhold ? int(2 * all.size()) : 0);
        expect_well_formed(node);
        EXPECT_EQ(node->path, g);
        EXPECT_EQ(node->sel, 0);
        EXPECT_EQ(node->parent, nullptr);
        // The scan leaves the working directory at the parent of the scanned one.
        EXPECT_EQ(fs::current_path(), fs::path(g).parent_path());
        dir_tree_free(node);
    }

    DirNode* empty = dir_node_open(g + "/empty");
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(empty->entries, nullptr);
    dir_node_close(empty);
}

TEST(DirNodeOpen, ManyNamesOfEveryLengthKeepTheirTextAndOrder)
{
    // Enough names, long enough, for the level's buffers to be grown and
    // moved many times while the directory is read.
    TempRoot root;
    std::string g = rooted(PATH_SDCARD_GAME_DIR);
    std::vector<std::string> dirs, games;
    for (int i = 0; i < 40; i++)
        fs::create_directories(g + "/" + std::string(size_t(i % 7) * 30 + 1, char('a' + i % 26)) + std::to_string(i));
    for (int i = 0; i < 3000; i++)
        root.write(
            std::string(PATH_SDCARD_GAME_DIR "/") + std::string(size_t(i % 200), 'x') + std::to_string(i) + ".nes", "");
    for (const std::string& n : listing(g)) {
        if (n == "." || n == "..")
            continue;
        (fs::is_directory(g + "/" + n) ? dirs : games).push_back((fs::is_directory(g + "/" + n) ? "d:" : "g:") + n);
    }
    std::vector<std::string> expected = dirs;
    expected.insert(expected.end(), games.begin(), games.end());

    DirNode* node = dir_node_open(g);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->count, 3040);
    EXPECT_EQ(names(node), expected);
    expect_well_formed(node);
    dir_node_close(node);
}

TEST(DirNodeOpen, RunningOutOfMemoryLeavesANameOutOrTheLevelEmpty)
{
    TempRoot root;
    std::string g = rooted(PATH_SDCARD_GAME_DIR);
    fs::create_directories(g);
    for (int i = 0; i < 2000; i++)
        root.write(std::string(PATH_SDCARD_GAME_DIR "/game ") + std::to_string(i) + ".nes", "");

    // The names' buffer cannot grow once: the name that asked is reported
    // and left out, the scan goes on.
    failOnceFrom = 8192;
    testing::internal::CaptureStdout();
    DirNode* node = dir_node_open(g);
    std::string out = testing::internal::GetCapturedStdout();
    failOnceFrom = 0;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->count, 1999);
    expect_well_formed(node);
    ASSERT_EQ(out.rfind("no memory for game ", 0), 0u) << out;
    const std::string left = out.substr(std::strlen("no memory for "), out.size() - std::strlen("no memory for ") - 1);
    for (const DirEntry* e = node->entries; e; e = e->next)
        EXPECT_NE(e->name, left);
    dir_node_close(node);

    // No memory for the list itself: an empty level, reported.
    failSize = 2000 * sizeof(DirEntry);
    testing::internal::CaptureStdout();
    node = dir_node_open(g);
    out = testing::internal::GetCapturedStdout();
    failSize = 0;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(out, "no memory for " + g + "\n");
    EXPECT_EQ(node->count, 0);
    EXPECT_EQ(node->entries, nullptr);
    expect_well_formed(node);
    dir_node_close(node);
}

TEST(DirNodeOpen, MissingGameDirectoryGivesEmptyRootAndMessage)
{
    TempRoot root;
    testing::internal::CaptureStdout();
    browser_tree_open();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "open " + rooted(PATH_SDCARD_GAME_DIR) + " error1\n");
    ASSERT_NE(browserRoot, nullptr);
    EXPECT_EQ(browserCur, browserRoot);
    EXPECT_EQ(browserRoot->count, 0);
    EXPECT_EQ(browserRoot->path, rooted(PATH_SDCARD_GAME_DIR));
    browser_tree_close();
    EXPECT_EQ(browserRoot, nullptr);
    EXPECT_EQ(browserCur, nullptr);
}

TEST(DirNodeOpen, AnEntryWhoseStatusCannotBeReadIsSkipped)
{
    TempRoot root;
    std::string g = rooted(PATH_SDCARD_GAME_DIR);
    fs::create_directories(g + "/sub");
    for (const char* f : {"a.nes", "gone.nes", "b.nes"})
        root.write(std::string(PATH_SDCARD_GAME_DIR "/") + f, "x");

    // A listing without types, and an entry removed between its listing and
    // its status read: left out, the scan goes on.
    withholdTypes = true;
    vanishing = "gone.nes";
    vanishingSeen = 0;
    DirNode* node = dir_node_open(g);
    withholdTypes = false;
    vanishing.clear();
    std::vector<std::string> got = names(node);
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"d:sub", "g:a.nes", "g:b.nes"}));
    dir_node_close(node);
}

TEST(DirNodeOpen, EntriesOfAFolderThatCannotBeSearchedNeedTheirType)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: search permission cannot be withheld";
    TempRoot root;
    std::string g = rooted(PATH_SDCARD_GAME_DIR);
    // Readable but not searchable: the listing works, every status read
    // fails. Only the entries whose type the listing gives are listed.
    std::string locked = g + "/sub";
    root.write(PATH_SDCARD_GAME_DIR "/sub/c.nes", "x");
    fs::create_directories(locked + "/deeper");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    DirNode* node = dir_node_open(locked);
    EXPECT_EQ(names(node), (std::vector<std::string>{"d:deeper", "g:c.nes"}));
    dir_node_close(node);
    withholdTypes = true;
    node = dir_node_open(locked);
    withholdTypes = false;
    EXPECT_EQ(node->count, 0);
    dir_node_close(node);
    chmod(locked.c_str(), 0755);
}

TEST(DirTree, CloseUnlinksAndFreeTakesADeepChain)
{
    TempRoot root;
    std::string path = rooted(PATH_SDCARD_GAME_DIR);
    for (int i = 0; i < 50; i++)
        path += "/d" + std::to_string(i);
    fs::create_directories(path);

    DirNode* top = dir_node_open(rooted(PATH_SDCARD_GAME_DIR));
    DirNode* level = top;
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(level->count, 1);
        DirNode* sub = dir_node_open(level->path + "/" + level->entries->name);
        level->child = sub;
        sub->parent = level;
        level = sub;
    }
    EXPECT_EQ(level->path, path);
    DirNode* up = dir_node_close(level);
    EXPECT_EQ(up->child, nullptr);
    EXPECT_EQ(up->path, fs::path(path).parent_path().string());
    EXPECT_EQ(dir_node_close(nullptr), nullptr);
    dir_tree_free(nullptr);
    // The rest of the chain, 50 levels: the sanitizer build reports any leak.
    dir_tree_free(top);
}
