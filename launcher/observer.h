// The launcher as a program that runs it inside its own process sees it.
//
// The PC build (sim/) starts the launcher through launcher_main() and reads
// nothing else of it than what this header declares: enough to tell that the
// launcher has come to rest ("settle"). Everything here is written by the
// launcher's own threads and may be read from any thread; nothing here
// changes the launcher's behaviour.
#pragma once

#include <atomic>
#include <cstdint>

// The whole program: start-up, then the main loop for ever. Returns 0 when
// the display cannot be brought up, and 1 (after a line on standard error)
// when a worker thread cannot be started; a thread that did start may then
// still run.
int launcher_main();

// Passes of the main loop that were not idled by a running game.
extern std::atomic<uint32_t> mainLoopPasses;

// 1 while the input thread waits on its devices.
extern std::atomic<int> inputWaiting;

// Hot-plug messages the card monitor has received and finished with (acted
// on or dropped, whoever sent them), and how many of those came from the
// kernel (port id 0). A message is counted once its flags are set, the
// kernel's count before the total, so that a total read before the kernel's
// count never holds a kernel message that the kernel's count lacks.
extern std::atomic<uint32_t> ueventsHandled;
extern std::atomic<uint32_t> ueventsFromKernel;

// Whether a game's script runs (the main loop and the input thread pause).
bool launcher_game_running();

struct LauncherRest {
    uint32_t passes;  // mainLoopPasses at the moment of the look
    bool gameRunning;
    bool inputWaiting;  // the input thread waits on its devices
    bool nothingDue;    // the next main-loop pass would draw nothing (main_loop_nothing_due)
    bool screenDown;    // the display could not be set up again after a game; passes retry it
};

// Looks at the launcher under the lock that its main-loop passes and key
// handlers hold, so that none of them is half-way through while the state is
// read; a pass counted in `passes` has therefore finished. False, without
// waiting, while the lock is held (a pass, a key, or a game started under it)
// and before the main loop has begun (start-up draws without the lock).
bool launcher_look(LauncherRest* out);
