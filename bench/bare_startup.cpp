// bare_startup: the floor of the launcher's start-up. A process that does
// nothing but what start-up cannot do without: it decodes the pictures that
// start-up decodes before its first menu frame, with the bare libraries,
// into fresh memory, keeping all but the last (start-up keeps the menu's
// pictures and frees the legal one).
//
//   bare_startup --out FILE PICTURE...
//
// FILE gets "done_ns T", T the CLOCK_MONOTONIC time after the last decode;
// under an instruction counter the same moment is the figure "bare"
// (count_marks.h), counted from the process's first instruction.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bare_decode.h"
#include "count_marks.h"

int main(int argc, char** argv)
{
    if (argc < 4 || std::strcmp(argv[1], "--out") != 0) {
        std::fprintf(stderr, "usage: bare_startup --out FILE PICTURE...\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> kept(size_t(argc - 3));
    for (int i = 3; i < argc; i++) {
        int w = 0, h = 0, channels = 0;
        if (!bare_decode(argv[i], &kept[size_t(i - 3)], &w, &h, &channels)) {
            std::fprintf(stderr, "bare_startup: cannot decode %s\n", argv[i]);
            return 1;
        }
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    count_dump("bare");
    kept.back() = {};
    FILE* out = std::fopen(argv[2], "we");
    if (!out || std::fprintf(out, "done_ns %lld\n", (long long)ts.tv_sec * 1000000000 + ts.tv_nsec) < 0 ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "bare_startup: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
