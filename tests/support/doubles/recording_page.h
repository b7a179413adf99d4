// The recording pages of the stand-ins for pages/* (support/doubles.h): a
// Page record whose operations log "<name>.<op> ..." and count themselves.
#pragma once

#include "launcher/pages.h"

// The operations of a recording page called `name`.
int recording_page_enter(const char* name, int arg);
int recording_page_leave(const char* name);
int recording_page_key(const char* name, int code, int value);
int recording_page_tick(const char* name);

template <const char* Name>
constexpr Page recording_page()
{
    return Page{Name, [](int arg) { return recording_page_enter(Name, arg); },
                [] { return recording_page_leave(Name); },
                [](int code, int value) { return recording_page_key(Name, code, value); },
                [] { return recording_page_tick(Name); }};
}
