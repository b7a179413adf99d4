#include "platform/memory.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C libraries lack the name
#endif

namespace {

// Pages looked at by one mincore call: the vector lives on the stack.
constexpr size_t kPagesPerLook = 512;

void populate(uintptr_t begin, uintptr_t end)
{
    // EINVAL (an older kernel, a PFN mapping) and ENOMEM alike leave the
    // pages to be faulted in on their first write.
    if (end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace

void prefault_pages(void* p, size_t bytes)
{
    if (!p || bytes < PREFAULT_MIN_BYTES)
        return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(p) + bytes) & ~(page - 1);
    // Memory the heap hands out again is mostly resident already, and
    // populating it walks every page for nothing: only the runs of pages
    // that are not resident yet are populated.
    unsigned char in[kPagesPerLook];
    for (uintptr_t at = begin; at < end;) {
        const size_t pages = size_t(std::min<uintptr_t>((end - at) / page, kPagesPerLook));
        const uintptr_t stop = at + pages * page;
        if (mincore(reinterpret_cast<void*>(at), stop - at, in) != 0) {
            populate(at, stop);  // not a mapping mincore knows; let the kernel decide
            at = stop;
            continue;
        }
        size_t i = 0;
        while (i < pages) {
            while (i < pages && (in[i] & 1))
                i++;
            const size_t first = i;
            while (i < pages && !(in[i] & 1))
                i++;
            populate(at + first * page, at + i * page);
        }
        at = stop;
    }
}
