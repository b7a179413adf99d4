/*
 * Gives storage and start values to the state the launcher's threads share.
 */
#include "launcher/state.h"

std::atomic<int> sdCardExist{0};
std::atomic<int> gameRunning{0};
std::atomic<uint32_t> idleSince{0};
std::atomic<int> wantedGame{0};
std::atomic<uint8_t> shownGame{0};
std::atomic<uint8_t> previewMode{0};
std::atomic<uint8_t> menuRedraw{0};
std::atomic<int> dialogDrawn{0};
std::atomic<int> dialogChoice{0};
std::atomic<uint8_t> cardOverlay{0};
std::atomic<const Page*> curPage{nullptr};
std::atomic<uint8_t> pageReady{0};
std::atomic<int> launchGame{-1};

void set_launch_game(int n)
{
    // Two separate atomic stores: a reader in between can see the new launchGame with the old
    // wantedGame.
    launchGame = n;
    wantedGame = n;
}

std::mutex uiLock;

Surface menuBackground{};
Surface gameImages[6]{};
Surface selectBox{};
