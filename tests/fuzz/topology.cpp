// The stand-in DRM device's topology text (fake_kms_parse_topology) and,
// for every text it accepts, the display set-up on that device (drm_init,
// drm_exit), which must hold nothing of the device afterwards.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "display/drm_device.h"
#include "fuzz/fuzz_support.h"
#include "platform/paths.h"
#include "sim/fake_kms.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The display opens the device's node under the root.
    paths_set_root(fuzz_scratch_dir());
    unsetenv("DRM_CONNECTOR_CFG_PATH");
    unsetenv("MINIGUI_DRM_FB_MODE");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    FakeKmsTopology t;
    std::string error;
    if (!fake_kms_parse_topology(text, &t, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    std::set<uint32_t> ids;
    size_t objects = 0;
    for (const auto& c : t.crtcs)
        ids.insert(c.id), objects++;
    for (const auto& e : t.encoders)
        ids.insert(e.id), objects++;
    for (const auto& c : t.connectors)
        ids.insert(c.id), objects++;
    for (const auto& p : t.planes)
        ids.insert(p.id), objects++;
    FUZZ_CHECK(ids.size() == objects && !ids.count(0));
    FUZZ_CHECK(t.pitch_align >= 1 && t.pitch_align <= 4096);

    fake_kms_configure(t);
    if (drm_init(1, 32) == 0) {
        const DrmDevice* dev = drm_device();
        FUZZ_CHECK(dev && dev->fb_count == 1 && dev->fbs[0] && dev->crtc_bo[0]);
        FUZZ_CHECK(dev->fb_width > 0 && dev->fb_height > 0);
    }
    drm_exit();
    const FakeKmsCounts held = fake_kms_counts();
    FUZZ_CHECK(held.open_fds == 0 && held.dumb_buffers == 0 && held.framebuffers == 0);
    FUZZ_CHECK(held.mappings == 0 && held.descriptions == 0);
    return 0;
}
