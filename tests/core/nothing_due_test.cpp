// main_loop_nothing_due() against what the main loop then does: over every
// combination of the state its passes look at, "nothing due" holds exactly
// when the next two passes draw nothing, enter no page and start no game
// (a current page's tick aside). Two passes, because the idle timer's first
// pass only asks for the preview that the second one draws.
#include <gtest/gtest.h>

#include <string>

#include "support/doubles.h"
#include "launcher/main.h"
#include "launcher/pages.h"
#include "launcher/state.h"
#include "pages/testmode.h"
#include "support/launcher_state.h"
#include "support/platform_test.h"

namespace {

enum Idle { IDLE_OFF, IDLE_RUNNING, IDLE_EXPIRED };

struct State {
    int card, overlay, redraw, otherGame, preview, page, marker, dialog;
    Idle idle;
};

std::string describe(const State& s)
{
    return "card=" + std::to_string(s.card) + " overlay=" + std::to_string(s.overlay) +
           " redraw=" + std::to_string(s.redraw) + " otherGame=" + std::to_string(s.otherGame) +
           " preview=" + std::to_string(s.preview) + " page=" + std::to_string(s.page) +
           " marker=" + std::to_string(s.marker) + " dialog=" + std::to_string(s.dialog) +
           " idle=" + std::to_string(s.idle);
}

// What two passes did, page ticks left out.
int acts_of_two_passes()
{
    calls_clear();
    main_loop_pass(get_time_ms());
    test_clock_advance_ms(5);
    main_loop_pass(get_time_ms());
    int acts = 0;
    for (const auto& c : calls_take())
        acts += c != "screen_update" && c != "testmode.tick";
    return acts;
}

TEST(MainLoopNothingDue, AgreesWithWhatTheNextPassesDo)
{
    for (int bits = 0; bits < (1 << 8) * 3; bits++) {
        State s{bits & 1,      bits >> 1 & 1, bits >> 2 & 1, bits >> 3 & 1,  bits >> 4 & 1,
                bits >> 5 & 1, bits >> 6 & 1, bits >> 7 & 1, Idle(bits >> 8)};
        SCOPED_TRACE(describe(s));
        test_clock_use_fake(1000000);
        reset_shared_state();
        sdCardExist = s.card;
        cardOverlay = static_cast<uint8_t>(s.overlay);
        menuRedraw = static_cast<uint8_t>(s.redraw);
        shownGame = 2;
        wantedGame = s.otherGame ? 4 : 2;
        previewMode = static_cast<uint8_t>(s.preview);
        curPage = s.page ? &testmodePage : nullptr;
        pageReady = static_cast<uint8_t>(s.page);
        double_marker_present(s.marker != 0);
        dialogDrawn = s.dialog;
        uint32_t now = get_time_ms();
        idleSince = s.idle == IDLE_OFF ? 0 : s.idle == IDLE_RUNNING ? now - 1000 : now - 200001;

        bool nothingDue = main_loop_nothing_due();
        EXPECT_EQ(nothingDue, acts_of_two_passes() == 0);
    }
    test_clock_use_real();
    double_marker_present(false);
    reset_shared_state();
}

}  // namespace
