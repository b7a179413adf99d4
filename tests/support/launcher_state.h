// The launcher core's shared variables back at their start-up values.
#pragma once

void reset_shared_state();
