// The SD-card browser page ("browser") and the launch of the card's games.
#pragma once

#include "launcher/pages.h"

struct DirNode;

extern const Page browserPage;
extern int browserDrawn;

void browser_activate(DirNode* level);
