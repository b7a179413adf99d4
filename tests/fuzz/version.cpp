// The version file: read_text_line over the input as a stream, and the test
// mode page's reading of "/etc/version" (read_version_file), which is the
// input here, followed by the page's leave, which frees its rows.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "pages/testmode.h"
#include "platform/paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string& root = fuzz_scratch_dir();
    paths_set_root(root);
    mkdir((root + "/etc").c_str(), 0755);
    FUZZ_CHECK(symlink(fuzz_file().path().c_str(), sys_path(PATH_VERSION_FILE).c_str()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_file().set(data, size);

    // The lines, each cut to its first LINE_CHARS characters, and their
    // line feeds give back the input with its lines so cut, the last line
    // with or without its own.
    constexpr size_t LINE_CHARS = 16;
    FILE* stream = std::fopen(fuzz_file().path().c_str(), "r");
    FUZZ_CHECK(stream != nullptr);
    std::string line, joined;
    while (read_text_line(stream, &line, LINE_CHARS)) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(line.size() <= LINE_CHARS);
        joined += line;
        joined += '\n';
    }
    std::fclose(stream);
    std::string cut;
    size_t in_line = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = char(data[i]);
        if (c == '\n')
            in_line = 0;
        else if (in_line++ >= LINE_CHARS)
            continue;
        cut += c;
    }
    FUZZ_CHECK(joined == cut || joined == cut + '\n');

    read_version_file();
    testmodePage.leave();
    return 0;
}
