// Stand-in for pages/browser: a recording page, and the flag the main loop
// clears when the display comes back.
#include "pages/browser.h"
#include "support/doubles/recording_page.h"

namespace {
constexpr char name[] = "browser";
}

const Page browserPage = recording_page<name>();
int browserDrawn = 0;
