// Memory that is about to be written whole.
#pragma once

#include <cstddef>

// Maps the pages of [p, p + bytes) at once, where the kernel can, so that
// writing the block afterwards takes no page fault per page: one call in
// place of one fault for every 4 KiB of a picture or of the draw buffer.
// The partial pages at either end are left to be faulted as usual, and so
// are pages already resident (a block the heap hands out again): only the
// runs of pages that mincore does not show resident are populated, so a
// reused block costs one look at its pages rather than a walk of them. Nothing
// changes but the timing: a kernel without the request (before Linux 5.14),
// a mapping that cannot be populated so (a device's own pages, mapped whole
// already) or a system short of memory leave the block as it was, to be
// faulted in page by page when it is written.
void prefault_pages(void* p, size_t bytes);

// Blocks smaller than this are left alone: they are served from the heap's
// pages that are mostly resident already, and the call would cost more than
// the faults it saves.
constexpr size_t PREFAULT_MIN_BYTES = 256 * 1024;
