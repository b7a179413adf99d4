// Pages: the full-screen modes other than the menu and the storage dialog.
//
// The one place where the tree's folders depend on each other both ways: the
// main loop, the input dispatch and the menu (launcher/) switch to the pages
// of pages/, and the pages are Page records that read the launcher's shared
// variables (launcher/state.h). Everything else depends downward only
// (tools/check_layers.py).
#pragma once

// A constant record per page, defined statically and never changed.
struct Page {
    const char* name;
    int (*enter)(int arg);  // the launcher passes 0, ignores the result
    int (*leave)();
    int (*handle_key)(int code, int value);  // 1 asks for the "testqa" page
    int (*tick)();                           // main thread, while pageReady = 1
};

// curPage and pageReady, the current page and whether its enter has
// finished, are in launcher/state.h.

// Leaves the current page (if any) and enters `page`, even when it is the
// current one. Caller holds uiLock.
void switch_page(const Page* page);

// Leaves the current page and redraws the menu or its preview. Caller holds uiLock.
void close_page();
