// bare_startup: the floor of the launcher's start-up. A process that does
// nothing but what start-up cannot do without: it decodes the pictures that
// start-up decodes before its first menu frame, with the bare libraries,
// into fresh memory, keeping all but the last (start-up keeps the menu's
// pictures and frees the legal one).
//
//   bare_startup --out FILE PICTURE...   (--out may come anywhere)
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
    const char* outPath = nullptr;
    std::vector<const char*> pictures;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            outPath = argv[++i];
        else
            pictures.push_back(argv[i]);
    }
    if (!outPath || pictures.empty()) {
        std::fprintf(stderr, "usage: bare_startup --out FILE PICTURE...\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> kept(pictures.size());
    for (size_t i = 0; i < pictures.size(); i++) {
        int w = 0, h = 0, channels = 0;
        if (!bare_decode(pictures[i], &kept[i], &w, &h, &channels)) {
            std::fprintf(stderr, "bare_startup: cannot decode %s\n", pictures[i]);
            return 1;
        }
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    count_dump("bare");
    kept.back() = {};
    FILE* out = std::fopen(outPath, "we");
    if (!out || std::fprintf(out, "done_ns %lld\n", (long long)ts.tv_sec * 1000000000 + ts.tv_nsec) < 0 ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "bare_startup: cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}
