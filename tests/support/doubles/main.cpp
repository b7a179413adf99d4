// Stand-in for launcher/main, as far as the pages use it.
#include "launcher/main.h"
#include "launcher/state.h"
#include "support/doubles.h"

void game_begins()
{
    gameRunning = 1;
    record_call("game_begins");
}
