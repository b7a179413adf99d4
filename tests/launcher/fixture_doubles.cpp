// The launcher's surroundings as the stand-ins have them after start-up.
#include "fixture.h"
#include "launcher/main.h"
#include "launcher/menu.h"
#include "launcher/state.h"
#include "support/doubles.h"

void reset_surroundings()
{
    double_screen_up();
    double_surface_holds(&selectBox, "messagebox_sel.png");
    double_surface_holds(&menuBackground, "background.jpg");
    for (int n = 0; n < 6; n++)
        double_surface_holds(&gameImages[n], "game_" + std::to_string(n) + ".png", menuPositions[n][0],
                             menuPositions[n][1]);
}
