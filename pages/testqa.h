// The factory key-test page ("testqa").
#pragma once

#include <cstdint>

#include "launcher/pages.h"

extern const Page testqaPage;

// The test's progress: keys held (one bit per step of the order), the step
// expected next (14 once all have passed) and whether no key was out of order.
struct QaState {
    uint16_t held;
    uint8_t step;
    uint8_t ok;
};

// Applies one event to `state`. True when the event counts for the page
// (a press or a release, of any code); auto-repeat changes nothing.
bool qa_key_step(QaState* state, int code, int value);
