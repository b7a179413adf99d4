#include "support/launcher_state.h"

#include "launcher/state.h"

void reset_shared_state()
{
    sdCardExist = 0;
    gameRunning = 0;
    idleSince = 0;
    wantedGame = 0;
    shownGame = 0;
    previewMode = 0;
    menuRedraw = 0;
    dialogDrawn = 0;
    dialogChoice = 0;
    launchGame = -1;
    curPage = nullptr;
    pageReady = 0;
    cardOverlay = 0;
}
