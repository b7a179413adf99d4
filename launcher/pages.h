// Pages: the full-screen modes other than the menu and the storage dialog.
//
// The one place where the tree's folders depend on each other both ways: the
// main loop, the input dispatch and the menu (launcher/) switch to the pages
// of pages/, and the pages are Page records that read the launcher's shared
// variables (launcher/main.h). Everything else depends downward only
// (tools/check_layers.py).
#pragma once

#include <atomic>
#include <cstdint>

// A constant record per page, defined statically and never changed.
struct Page {
    const char* name;
    int (*enter)(int arg);  // the launcher passes 0, ignores the result
    int (*leave)();
    int (*handle_key)(int code, int value);  // 1 asks for the "testqa" page
    int (*tick)();                           // main thread, while pageReady = 1
};

extern std::atomic<const Page*> curPage;  // null while menu, preview or dialog shows
extern std::atomic<uint8_t> pageReady;    // the current page's enter has finished
extern std::atomic<uint8_t> cardOverlay;  // the dialog or a page is up because of the card

// Leaves the current page (if any) and enters `page`, even when it is the
// current one. Caller holds uiLock.
void switch_page(const Page* page);

// Leaves the current page and redraws the menu or its preview. Caller holds uiLock.
void close_page();
