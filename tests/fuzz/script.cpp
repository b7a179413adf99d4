// launcher-sim's control script: every line of the input through
// parse_script_line, as a script file is read.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sim/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        SimCommand c;
        std::string error;
        if (parse_script_line(text.substr(start, end - start), &c, &error)) {
            FUZZ_CHECK(c.device >= 0 && c.device <= 5);
            FUZZ_CHECK(c.code >= 0 && c.code <= 65535);
        } else {
            FUZZ_CHECK(!error.empty());
        }
        start = end + 1;
    }
    return 0;
}
