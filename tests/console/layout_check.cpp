// Record layouts that the console's kernel and files fix. They are checked at
// compile time so that the armhf build fails rather than the console.
#include <linux/input.h>
#include <type_traits>

#include "display/screen.h"

// The back buffer is DRM_FORMAT_XRGB8888: one 32-bit word per pixel, and
// fb_row_step() divides the pitch by 4.
static_assert(sizeof(std::remove_pointer_t<decltype(Screen::pixels)>) == 4);

#if defined(__arm__)
// The input thread reads whole records of this size from the event devices;
// on 32-bit ARM the time stamp is two 32-bit words even with 64-bit time_t.
static_assert(sizeof(struct input_event) == 16);
#endif

// The card's game tree lists directories and reads file status: with 32-bit
// offsets both fail with EOVERFLOW (large ROM images, 64-bit directory
// cookies), so the console build uses 64-bit file offsets throughout.
#include <sys/types.h>
static_assert(sizeof(off_t) == 8);

// Clocks, sleeps and file times past 2038: the build uses 64-bit time where
// the C library has it (glibc 2.34 and later), whatever flags it is given.
#include <time.h>
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
static_assert(sizeof(time_t) == 8);
#endif
