// Stand-in for pages/testmode: a recording page.
#include "pages/testmode.h"
#include "support/doubles/recording_page.h"

namespace {
constexpr char name[] = "testmode";
}

const Page testmodePage = recording_page<name>();
