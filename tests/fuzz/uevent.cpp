// Hot-plug messages: the card monitor's classification of one received
// message (sd_monitor_handle_message), on a receive buffer as the monitor's
// own: 512 bytes of text and a zero byte after them.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "launcher/input.h"
#include "launcher/main.h"
#include "launcher/sd_monitor.h"
#include "launcher/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The receive hands over at most 512 bytes.
    const size_t len = size < 512 ? size : 512;
    char text[513];
    std::memset(text, 0, sizeof text);
    std::memcpy(text, data, len);
    sdCardExist = 0;
    inputRescan = 0;
    sd_monitor_handle_message(text, long(len));
    FUZZ_CHECK(sdCardExist == 0 || sdCardExist == 1);
    FUZZ_CHECK(inputRescan == 0 || inputRescan == 1);
    return 0;
}
