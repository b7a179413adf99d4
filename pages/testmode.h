// The factory test mode page ("testmode"): the first lines of /etc/version.
#pragma once

#include <cstdio>
#include <string>

#include "launcher/pages.h"

extern const Page testmodePage;

// Reads one line (its line feed consumed, not stored; a carriage return kept)
// into `line`, which keeps its first `max_chars` characters; the rest of a
// longer line is consumed and dropped. False when the stream is already at
// its end.
bool read_text_line(FILE* stream, std::string* line, size_t max_chars);

// Reads the version file into the page's six rows.
void read_version_file();
