#include <cstdio>
#include <unistd.h>

#include "launcher/main.h"

int main()
{
    const int status = launcher_main();
    if (status != 0) {
        // A worker thread failed to start, and one that did start may still
        // run: the process ends without the static destructors it might use.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    return status;
}
