// Controls of the PC build's platform seam (platform_sim.cpp).
#pragma once

#include <cstdint>

// The launcher's clock runs `factor` times faster than the real monotonic
// clock from the moment of the call on, and its sleeps are `factor` times
// shorter. Call before the launcher starts.
void sim_platform_set_time_scale(double factor);

// Port id of the hot-plug injector; messages from it are trusted like the
// kernel's. 0 = none.
void sim_platform_trust_port(uint32_t port_id);
