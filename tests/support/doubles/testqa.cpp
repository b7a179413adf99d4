// Stand-in for pages/testqa: a recording page.
#include "pages/testqa.h"
#include "support/doubles/recording_page.h"

namespace {
constexpr char name[] = "testqa";
}

const Page testqaPage = recording_page<name>();
