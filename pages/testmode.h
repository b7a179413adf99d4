// The factory test mode page ("testmode"): the first lines of /etc/version.
#pragma once

#include "launcher/pages.h"

extern const Page testmodePage;
