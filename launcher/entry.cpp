/*
 * Runs the launcher as the process, with launcher_main's result as exit status.
 */
#include "launcher/main.h"

int main()
{
    // Returns only when fb_init fails, and then with 0.
    return launcher_main();
}
