/*
 * Changes pages, running the old page's leave before the next picture is drawn.
 */
#include "launcher/pages.h"

#include "launcher/menu.h"
#include "launcher/state.h"
#include "platform/clock.h"

void switch_page(const Page* page)
{
    pageReady = 0;
    if (const Page* old = curPage)
        old->leave();
    curPage = page;
    menu_screen_lost();  // the page draws over the menu
    page->enter(0);
    pageReady = 1;
}

void close_page()
{
    if (const Page* old = curPage)
        old->leave();
    if (previewMode == 0)
        draw_menu();
    else
        show_preview();
    idleSince = get_time_ms();
    // pageReady keeps its value here; main_loop_pass clears it after this call.
    curPage = nullptr;
}
