// The display's configuration: the connector file and the mode file (both
// the file that DRM_CONNECTOR_CFG_PATH names, here the input) and the
// MINIGUI_DRM_FB_MODE variable (the input up to its first zero byte).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "display/drm_device.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr char FB_MODE[] = "MINIGUI_DRM_FB_MODE=";
// putenv keeps this very buffer, so each input is written into it in place
// (setenv would keep a copy of every value for the life of the process).
char fbModeVar[sizeof FB_MODE + 4096];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("DRM_CONNECTOR_CFG_PATH", fuzz_file().path().c_str(), 1);
    std::memcpy(fbModeVar, FB_MODE, sizeof FB_MODE);
    putenv(fbModeVar);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_file().set(data, size);
    drm_read_connector_cfg();
    int w = -7, h = -7;
    if (drm_read_mode_cfg(&w, &h) != 0)
        FUZZ_CHECK(w == -7 && h == -7);

    const size_t room = sizeof fbModeVar - sizeof FB_MODE;
    const size_t n = size < room ? size : room;
    char* value = fbModeVar + sizeof FB_MODE - 1;
    std::memcpy(value, data, n);
    value[n] = '\0';
    w = h = -7;
    if (drm_read_env_fb_mode(&w, &h) != 0)
        FUZZ_CHECK(w == -7 && h == -7);
    return 0;
}
