#include "count_marks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <valgrind/callgrind.h>
#define COUNT_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#define COUNT_DUMP(name) CALLGRIND_DUMP_STATS_AT(name)
#else
// Under qemu the functions' own entries are the marks.
#define COUNT_TOGGLE() (void)0
#define COUNT_DUMP(name) (void)(name)
#endif

// Kept apart and whole: the counter of the console build knows them by the
// symbol of the block it runs, so neither may be inlined or merged.
extern "C" __attribute__((noinline, noipa)) void count_toggle()
{
    COUNT_TOGGLE();
    __asm__ volatile("" ::: "memory");
}

extern "C" __attribute__((noinline, noipa)) void count_dump(const char* name)
{
    COUNT_DUMP(name);
    __asm__ volatile("" ::: "memory");
}
