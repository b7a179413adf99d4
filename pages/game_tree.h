// The card's game tree: one scanned directory level per DirNode, chained from
// the root (/sdcard/game) down to the level on screen.
//
// Ownership: a DirNode owns its path, its entries and their names; a chain is
// owned by whoever holds its root (browserRoot while the browser is current).
// Nothing here takes a lock; the browser's callers hold uiLock.
#pragma once

#include <cstdint>
#include <string>

enum { ENTRY_DIR = 0, ENTRY_GAME = 2, ENTRY_OTHER = 6 };

struct DirEntry {
    DirEntry* prev;
    DirEntry* next;
    std::string name;  // the bare directory entry name
    int32_t kind;      // ENTRY_DIR or ENTRY_GAME
};

struct DirNode {
    DirNode* parent;
    DirNode* child;
    DirEntry* entries;  // first entry, null when empty
    std::string path;   // no trailing slash
    int32_t count;
    int32_t sel;
};

extern DirNode* browserRoot;
extern DirNode* browserCur;

// ENTRY_GAME when the suffix from the last dot begins (ignoring case) with one
// of the 13 game extensions, else ENTRY_OTHER.
int game_file_kind(const char* name);

// A freshly scanned level for `path`: subdirectories first, then game files,
// each group in listing order. A directory that cannot be read gives an empty
// level (and its message); null only when memory for the level itself runs
// out (reported). Leaves the working directory at the parent of `path`.
DirNode* dir_node_open(const std::string& path);

// Frees one level (never one with a child), unlinks it from its parent and
// returns the parent. Null gives null.
DirNode* dir_node_close(DirNode* node);

// Frees `node` and every deeper level behind it. Null does nothing.
void dir_tree_free(DirNode* node);

void browser_tree_open();
void browser_tree_close();
