/*
 * Window calls for builds without one: open fails, run returns.
 */
#include "sim/window.h"

bool sim_window_built()
{
    return false;
}

bool sim_window_open(const std::string&)
{
    return false;
}

void sim_window_run() {}
