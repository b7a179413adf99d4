// The factory key-test page ("testqa").
#pragma once

#include "launcher/pages.h"

extern const Page testqaPage;
