// Stand-in for launcher/main, as far as the pages use it.
#include "launcher/main.h"
#include "support/doubles.h"

std::atomic<int> gameRunning{0};

void game_begins()
{
    gameRunning = 1;
    record_call("game_begins");
}
