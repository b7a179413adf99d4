// Running out of memory: the one rule of the tree, written once.
//
// std::string, std::vector and new report a failed allocation by throwing
// std::bad_alloc; the modules give results instead, and no exception leaves
// a module. So every operation that can go on without the memory it asked
// for -- a page's operation, such as a level of the card's tree read, a ROM
// started or the version text read -- runs that work
// through no_memory_guard(): when memory runs out inside it, the work stops
// there, the line "no memory for WHAT" is printed (on the module's
// diagnostic stream: standard output by default, standard error for the
// display and the audio code), and the operation goes on with its failure
// result. Nothing else catches std::bad_alloc. The code inside lets it pass
// and keeps what it allocates in owners (std::string, std::vector, records
// linked in only once made), so that stopping half-way leaves nothing behind.
// Paths are built in fixed buffers (platform/paths.h) and need no guard.
#pragma once

#include <cstdio>
#include <new>

// Gives work()'s result, or `failed` when memory runs out inside it.
template <typename T, typename Work>
T no_memory_guard(T failed, const char* what, Work&& work, FILE* out = stdout) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        std::fprintf(out, "no memory for %s\n", what);
        return failed;
    }
}

// For work without a result: true when it ran to its end.
template <typename Work>
bool no_memory_guard(const char* what, Work&& work, FILE* out = stdout) noexcept
{
    return no_memory_guard(
        false, what,
        [&work] {
            work();
            return true;
        },
        out);
}
