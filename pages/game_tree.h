// The card's game tree: one scanned directory level per DirNode, chained from
// the root (/sdcard/game) down to the level on screen.
//
// Ownership: a DirNode owns its path, its entries and their names; a chain is
// owned by whoever holds its root (browserRoot while the browser is current).
// Nothing here takes a lock; the browser's callers hold uiLock.
//
// A level's list is doubly linked in display order, as the browser walks it,
// and is also one array: entry i is entries + i, so that the page on screen
// is found in constant time however long the folder. The names of a level
// sit one after another in one buffer (a card of many files costs the
// entries' four words and the names' bytes, nothing per name besides).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum { ENTRY_DIR = 0, ENTRY_GAME = 2, ENTRY_OTHER = 6 };

struct DirEntry {
    DirEntry* prev;
    DirEntry* next;
    const char* name;  // the bare directory entry name, in the level's nameBuffer
    int32_t kind;      // ENTRY_DIR or ENTRY_GAME
};

struct DirNode {
    DirNode* parent;
    DirNode* child;
    DirEntry* entries;  // first entry (entryArray's), null when empty
    std::string path;   // no trailing slash
    int32_t count;
    int32_t sel;
    // The storage behind the list: the entries in display order, and their
    // names, each ended by a NUL.
    std::vector<DirEntry> entryArray;
    std::vector<char> nameBuffer;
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

// Entry `index` of the level (0-based, in display order), or null when
// there is none; constant time.
DirEntry* dir_entry_at(const DirNode* level, int index);

// Frees one level (never one with a child), unlinks it from its parent and
// returns the parent. Null gives null.
DirNode* dir_node_close(DirNode* node);

// Frees `node` and every deeper level behind it. Null does nothing.
void dir_tree_free(DirNode* node);

void browser_tree_open();
void browser_tree_close();
