// The stand-in DRM device (fake_kms) itself: the topology text, the kernel's answers
// where the display code relies on them, and the read-back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <drm_fourcc.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "sim/fake_kms.h"

namespace {

// The connector on the fourth line of the text names encoder 46 before that encoder is declared,
// so references must be resolved after the whole text is read. Objects keep the order of the text:
// connector 51 comes first although its id is higher.
TEST(FakeKmsTopologyText, ParsesEveryKindInOrder)
{
    FakeKmsTopology t;
    std::string error;
    ASSERT_TRUE(fake_kms_parse_topology(R"(
# a comment line
pitch_align 0x100
connector 51 disconnected modes=640x480@75 encoder=46   # trailing comment
crtc 40
crtc 41
encoder 46 crtc=41 possible=0x3
connector 50 connected
plane 31 primary possible=1
plane 32 cursor
)",
                                        &t, &error))
        << error;
    // Numbers may be hexadecimal: 0x100 reads as 256.
    EXPECT_EQ(t.pitch_align, 256u);
    ASSERT_EQ(t.crtcs.size(), 2u);
    EXPECT_EQ(t.crtcs[1].id, 41u);
    ASSERT_EQ(t.encoders.size(), 1u);
    EXPECT_EQ(t.encoders[0].crtc_id, 41u);
    EXPECT_EQ(t.encoders[0].possible_crtcs, 3u);
    ASSERT_EQ(t.connectors.size(), 2u);
    EXPECT_EQ(t.connectors[0].id, 51u);
    EXPECT_FALSE(t.connectors[0].connected);
    EXPECT_EQ(t.connectors[0].encoder_id, 46u);
    ASSERT_EQ(t.connectors[0].modes.size(), 1u);
    EXPECT_EQ(t.connectors[0].modes[0].hdisplay, 640u);
    EXPECT_EQ(t.connectors[0].modes[0].vrefresh, 75u);
    EXPECT_TRUE(t.connectors[1].connected);
    EXPECT_TRUE(t.connectors[1].modes.empty());
    ASSERT_EQ(t.planes.size(), 2u);
    EXPECT_EQ(t.planes[0].type, FAKE_KMS_PLANE_PRIMARY);
    EXPECT_EQ(t.planes[1].type, FAKE_KMS_PLANE_CURSOR);
    // A plane without possible= is accepted and keeps a mask of 0, just as a connector without
    // modes= keeps an empty mode list.
    EXPECT_EQ(t.planes[1].possible_crtcs, 0u);
}

TEST(FakeKmsTopologyText, RejectsFaultsWithTheirLine)
{
    struct Case {
        const char* text;
        const char* error_start;
    } cases[] = {
        {"crtc 40\nmonitor 3\n", "line 2: unknown object"},
        {"crtc 0\n", "line 1: crtc needs a non-zero id"},
        {"crtc 40\nplane 40 primary\n", "line 2: id 40 used twice"},
        {"plane 31 sideways\n", "line 1: bad plane type"},
        {"connector 50\n", "line 1: connector needs its connection state"},
        {"connector 50 connected modes=1280by720\n", "line 1: bad mode list"},
        {"connector 50 connected modes=0x720\n", "line 1: bad mode list"},
        {"encoder 45 colour=red\n", "line 1: bad attribute"},
        {"crtc 40\n\nencoder 45 crtc=41\n", "line 3: no crtc 41"},
        {"connector 50 connected encoder=45\ncrtc 40\n", "line 1: no encoder 45"},
        {"pitch_align 0\n", "line 1: pitch_align"},
        {"crtc 40 possible=1\n", "line 1: bad attribute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeKmsTopology t;
        std::string error;
        EXPECT_FALSE(fake_kms_parse_topology(c.text, &t, &error));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message may change without breaking the table.
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }
}

TEST(FakeKmsOpen, FindsTheDeviceByItsDriverNameOnly)
{
    fake_kms_configure(fake_kms_default_topology());
    EXPECT_EQ(drmOpen(nullptr, nullptr), -1);
    EXPECT_EQ(drmOpen("i915", nullptr), -1);
    int fd = drmOpen(FAKE_KMS_DRIVER, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fake_kms_counts().open_fds, 1);
    EXPECT_EQ(drmClose(fd), 0);
    EXPECT_EQ(fake_kms_counts().open_fds, 0);
}

// Gives each test an open descriptor on a small device with one lit-up path: connector 50, encoder
// 45 and CRTC 40, with a single 64x32 mode. CRTC 41 has no connector. In the possible masks bit 0
// stands for the first CRTC listed, so plane 31 fits only CRTC 40 while plane 32 fits both.
class FakeKmsDevice : public testing::Test {
protected:
    int fd = -1;
    void SetUp() override
    {
        FakeKmsTopology t;
        std::string error;
        ASSERT_TRUE(fake_kms_parse_topology(R"(
pitch_align 64
crtc 40
crtc 41
encoder 45 crtc=40 possible=0x1
connector 50 connected encoder=45 modes=64x32
plane 31 primary possible=0x1
plane 32 overlay possible=0x3
plane 33 cursor possible=0x1
)",
                                            &t, &error))
            << error;
        // The topology goes in before the open, so the descriptor belongs to the device the test
        // expects.
        fake_kms_configure(t);
        fd = drmOpen(FAKE_KMS_DRIVER, nullptr);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        // Tests that close the descriptor themselves must set fd back to -1, or it would be closed
        // a second time here, by when the number could belong to another file.
        if (fd >= 0)
            drmClose(fd);
    }

    // Creates a 32-bit dumb buffer, maps it and wraps it in a framebuffer, whose id is returned.
    // The caller has to unmap *map; the handle and the framebuffer may be left to the closing of
    // fd. Failures are recorded but do not stop the function, because the ASSERT macros cannot be
    // used where a value is returned.
    uint32_t make_fb(uint32_t w, uint32_t h, uint32_t* handle, void** map, size_t* size)
    {
        drm_mode_create_dumb c{};
        c.width = w;
        c.height = h;
        c.bpp = 32;
        EXPECT_EQ(drmIoctl(fd, DRM_IOCTL_MODE_CREATE_DUMB, &c), 0);
        // This request maps nothing: it only yields the offset that mmap on the same descriptor
        // takes to find the buffer.
        drm_mode_map_dumb m{};
        m.handle = c.handle;
        EXPECT_EQ(drmIoctl(fd, DRM_IOCTL_MODE_MAP_DUMB, &m), 0);
        *map = mmap(nullptr, c.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(m.offset));
        EXPECT_NE(*map, MAP_FAILED);
        *size = c.size;
        *handle = c.handle;
        // The pitch must be the one the device chose, not w * 4. With pitch_align 64, a width of 8
        // needs 32 bytes but gets 64.
        uint32_t handles[4] = {c.handle}, pitches[4] = {c.pitch}, offsets[4] = {};
        uint32_t id = 0;
        EXPECT_EQ(drmModeAddFB2(fd, w, h, DRM_FORMAT_XRGB8888, handles, pitches, offsets, &id, 0), 0);
        return id;
    }
};

// Three ways of reporting failure are kept apart: drmIoctl returns -1 and sets errno, the drmMode
// calls that change something return the negative error itself, and the drmModeGet calls return
// null.
TEST_F(FakeKmsDevice, AnswersWithTheKernelsErrors)
{
    drm_mode_map_dumb m{};
    m.handle = 77;
    EXPECT_EQ(drmIoctl(fd, DRM_IOCTL_MODE_MAP_DUMB, &m), -1);
    EXPECT_EQ(errno, ENOENT);
    drm_mode_destroy_dumb d{77};
    EXPECT_EQ(drmIoctl(fd, DRM_IOCTL_MODE_DESTROY_DUMB, &d), -1);
    EXPECT_EQ(errno, ENOENT);
    drm_mode_create_dumb c{};
    c.width = 64;
    c.height = 0;
    c.bpp = 32;
    EXPECT_EQ(drmIoctl(fd, DRM_IOCTL_MODE_CREATE_DUMB, &c), -1);
    EXPECT_EQ(errno, EINVAL);

    uint32_t handles[4] = {77}, pitches[4] = {256}, offsets[4] = {};
    uint32_t id = 0;
    EXPECT_EQ(drmModeAddFB2(fd, 64, 32, DRM_FORMAT_XRGB8888, handles, pitches, offsets, &id, 0), -ENOENT);
    EXPECT_EQ(drmModeRmFB(fd, 12345), -ENOENT);

    // Ids name objects of one type only.
    errno = 0;
    EXPECT_EQ(drmModeGetPlane(fd, 50), nullptr);
    // errno was cleared before the lookup, so this value cannot be left over from an earlier call.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(drmModeGetConnector(fd, 31), nullptr);
    EXPECT_EQ(drmModeGetCrtc(fd, 45), nullptr);
    EXPECT_EQ(drmModeObjectGetProperties(fd, 40, DRM_MODE_OBJECT_PLANE), nullptr);

    uint32_t handle = 0;
    void* map = nullptr;
    size_t size = 0;
    uint32_t fb = make_fb(64, 32, &handle, &map, &size);
    // A buffer too small for the layout.
    handles[0] = handle;
    pitches[0] = 256;
    // 64 rows of 256 bytes need 16384 bytes, but the buffer was made for 32 rows, 8192 bytes.
    EXPECT_EQ(drmModeAddFB2(fd, 64, 64, DRM_FORMAT_XRGB8888, handles, pitches, offsets, &id, 0), -EINVAL);
    // Planes need an active CRTC and a source inside the framebuffer.
    EXPECT_EQ(drmModeSetPlane(fd, 31, 40, fb, 0, 0, 0, 64, 32, 0, 0, 64 << 16, 32 << 16), -EINVAL);
    uint32_t conn = 50;
    drmModeConnector* info = drmModeGetConnector(fd, 50);
    ASSERT_NE(info, nullptr);
    // Gives CRTC 40 a mode, so that the next plane call on it can fail only for its source
    // rectangle.
    ASSERT_EQ(drmModeSetCrtc(fd, 40, fb, 0, 0, &conn, 1, &info->modes[0]), 0);
    // Source coordinates are 16.16 fixed point, hence the shifts; destination coordinates are
    // whole pixels. A source 65 pixels wide does not fit the 64-pixel framebuffer.
    EXPECT_EQ(drmModeSetPlane(fd, 31, 40, fb, 0, 0, 0, 64, 32, 0, 0, 65 << 16, 32 << 16), -ENOSPC);
    // CRTC 41 is outside plane 31's mask and has no mode either, so this result does not tell
    // which of the two is checked first.
    EXPECT_EQ(drmModeSetPlane(fd, 31, 41, fb, 0, 0, 0, 64, 32, 0, 0, 64 << 16, 32 << 16), -EINVAL);
    // A mode larger than the framebuffer.
    info->modes[0].hdisplay = 128;
    EXPECT_EQ(drmModeSetCrtc(fd, 40, fb, 0, 0, &conn, 1, &info->modes[0]), -ENOSPC);
    drmModeFreeConnector(info);
    munmap(map, size);
    // The connector was the only description handed out here; the failed lookups must not have
    // added to the count.
    EXPECT_EQ(fake_kms_counts().descriptions, 0);
}

TEST_F(FakeKmsDevice, PrimaryAndCursorPlanesNeedTheUniversalCap)
{
    // Reads the plane ids afresh on each call, so the same check can run before and after the
    // capability is set.
    auto listed = [&] {
        std::vector<uint32_t> ids;
        drmModePlaneRes* res = drmModeGetPlaneResources(fd);
        EXPECT_NE(res, nullptr);
        for (uint32_t i = 0; res && i < res->count_planes; i++)
            ids.push_back(res->planes[i]);
        drmModeFreePlaneResources(res);
        return ids;
    };
    // Without the capability only the overlay plane is listed.
    EXPECT_EQ(listed(), std::vector<uint32_t>{32});
    ASSERT_EQ(drmSetClientCap(fd, DRM_CLIENT_CAP_UNIVERSAL_PLANES, 1), 0);
    EXPECT_EQ(listed(), (std::vector<uint32_t>{31, 32, 33}));

    // Every plane carries its type as the enum property "type".
    for (auto [plane, type] : {std::pair{31u, 1u}, {32u, 0u}, {33u, 2u}}) {
        // The expected values follow the topology: overlay 0, primary 1, cursor 2.
        drmModeObjectProperties* props = drmModeObjectGetProperties(fd, plane, DRM_MODE_OBJECT_PLANE);
        ASSERT_NE(props, nullptr);
        bool found = false;
        for (uint32_t i = 0; i < props->count_props; i++) {
            // A plane's property list holds only ids and values, so the name has to be fetched for
            // each id to find "type".
            drmModePropertyRes* p = drmModeGetProperty(fd, props->props[i]);
            ASSERT_NE(p, nullptr);
            if (std::strcmp(p->name, "type") == 0) {
                found = true;
                EXPECT_EQ(props->prop_values[i], type);
                EXPECT_TRUE(p->flags & DRM_MODE_PROP_ENUM);
                // Has to stop the test on a mismatch, since the next line indexes the enum array.
                ASSERT_EQ(p->count_enums, 3);
                EXPECT_STREQ(p->enums[1].name, "Primary");
            }
            drmModeFreeProperty(p);
        }
        drmModeFreeObjectProperties(props);
        EXPECT_TRUE(found) << plane;
    }
}

TEST_F(FakeKmsDevice, CloseReleasesWhatTheDescriptorHeld)
{
    uint32_t handle = 0;
    void* map = nullptr;
    size_t size = 0;
    make_fb(64, 32, &handle, &map, &size);
    FakeKmsCounts held = fake_kms_counts();
    EXPECT_EQ(held.open_fds, 1);
    EXPECT_EQ(held.dumb_buffers, 1);
    EXPECT_EQ(held.framebuffers, 1);
    EXPECT_EQ(held.mappings, 1);
    drmClose(fd);
    // Keeps TearDown from closing the descriptor again.
    fd = -1;
    FakeKmsCounts after = fake_kms_counts();
    EXPECT_EQ(after.open_fds, 0);
    EXPECT_EQ(after.dumb_buffers, 0);
    EXPECT_EQ(after.framebuffers, 0);
    // The buffer and its framebuffer, one each, were still held at the close. The mapping is not
    // counted among them.
    EXPECT_EQ(after.left_at_close, 2);
    EXPECT_EQ(after.mappings, 1) << "the mapping outlives the descriptor";
    munmap(map, size);
    EXPECT_EQ(fake_kms_counts().mappings, 0);
}

// A buffer's memory is allocated when it is created and goes back to the
// system as the kernel gives it back: once the handle is gone, no
// framebuffer uses it and nothing maps it, whichever of the three goes last.
TEST_F(FakeKmsDevice, DestroyedBuffersGiveTheirMemoryBack)
{
    // Later checks compare with this starting value rather than with zero.
    const uint64_t before = fake_kms_counts().memory_bytes;
    struct Buffer {
        uint32_t handle = 0, fb = 0;
        void* map = nullptr;
        size_t size = 0;
    };
    // Makes a buffer that has all three holds on its memory: handle, framebuffer and mapping. Each
    // case below then drops them in a different order.
    auto make = [&] {
        const uint64_t held = fake_kms_counts().memory_bytes;
        Buffer b;
        b.fb = make_fb(64, 32, &b.handle, &b.map, &b.size);
        // The memory is the buffer's from its creation, before any write.
        EXPECT_GE(fake_kms_counts().memory_bytes, held + b.size);
        std::memset(b.map, 0x5A, b.size);  // every page written, as a drawn frame
        return b;
    };
    auto destroy = [&](uint32_t handle) {
        drm_mode_destroy_dumb d{handle};
        EXPECT_EQ(drmIoctl(fd, DRM_IOCTL_MODE_DESTROY_DUMB, &d), 0);
    };

    // The display's own order: framebuffer, mapping, handle.
    Buffer a = make();
    EXPECT_GE(fake_kms_counts().memory_bytes, before + a.size);
    EXPECT_EQ(drmModeRmFB(fd, a.fb), 0);
    EXPECT_EQ(drmUnmap(a.map, a.size), 0);
    destroy(a.handle);
    EXPECT_EQ(fake_kms_counts().memory_bytes, before);

    // The handle destroyed while the buffer is mapped: its memory stays
    // until the mapping goes, and goes with the unmapping (the descriptor is
    // one on the device's memory file, whose blocks fstat counts).
    Buffer b = make();
    EXPECT_EQ(drmModeRmFB(fd, b.fb), 0);
    destroy(b.handle);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8192 bytes show
    // as 16 blocks.
    EXPECT_GE(uint64_t(st.st_blocks) * 512, before + b.size);
    // The last byte still reads as written, so the contents survive the handle, not just the block
    // count.
    EXPECT_EQ(static_cast<uint8_t*>(b.map)[b.size - 1], 0x5A);
    EXPECT_EQ(drmUnmap(b.map, b.size), 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(uint64_t(st.st_blocks) * 512, before);

    // The descriptor closed under a mapping, which is then unmapped plainly.
    Buffer c = make();
    // Closing drops the handle and the framebuffer together, leaving the mapping as the last hold.
    // With no descriptor left for fstat, the memory is read from the counts.
    drmClose(fd);
    fd = -1;
    EXPECT_GE(fake_kms_counts().memory_bytes, before + c.size);
    munmap(c.map, c.size);
    EXPECT_EQ(fake_kms_counts().memory_bytes, before);
}

TEST_F(FakeKmsDevice, SnapshotScalesSourceRectOntoDestination)
{
    ASSERT_EQ(drmSetClientCap(fd, DRM_CLIENT_CAP_UNIVERSAL_PLANES, 1), 0);
    uint32_t handle = 0;
    void* map = nullptr;
    size_t size = 0;
    uint32_t crtc_fb = make_fb(64, 32, &handle, &map, &size);
    std::memset(map, 0, size);
    uint32_t h2 = 0;
    void* map2 = nullptr;
    size_t size2 = 0;
    uint32_t fb = make_fb(8, 8, &h2, &map2, &size2);
    // 8x8 picture (pitch 64 bytes = 16 pixels): pixel value = x + 10 * y in blue.
    auto* px = static_cast<uint32_t*>(map2);
    // Rows are 16 pixels apart although only 8 are used, because the 32 bytes of a row are rounded
    // up to a pitch of 64. The constant 0x11 in red marks pixels that come from this picture.
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++)
            px[y * 16 + x] = 0x110000 | (x + 10 * y);

    uint32_t conn = 50;
    drmModeConnector* info = drmModeGetConnector(fd, 50);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(drmModeSetCrtc(fd, 40, crtc_fb, 0, 0, &conn, 1, &info->modes[0]), 0);
    drmModeFreeConnector(info);
    // Source: the 4x2 block at (2,4); destination: 16x8 at (10,20), partly
    // off the 64x32 mode.
    ASSERT_EQ(drmModeSetPlane(fd, 31, 40, fb, 0, 10, 28, 16, 8, 2 << 16, 4 << 16, 4 << 16, 2 << 16), 0);
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(fake_kms_snapshot(&rgb, &w, &h));
    ASSERT_EQ(w, 64u);
    ASSERT_EQ(h, 32u);
    // The snapshot is packed RGB, three bytes per pixel, row by row without padding: index 0 is
    // red and 2 is blue.
    auto at = [&](uint32_t x, uint32_t y) { return &rgb[(size_t(y) * w + x) * 3]; };
    // Both directions scale by 4 (16 / 4 and 8 / 2). The destination covers x 10 to 25 and starts
    // at y 28, so only rows 28 to 31 are inside the mode, all from source row 4. For x = 25, (25 -
    // 10) / 4 = 3, which gives source column 2 + 3 = 5 and blue 5 + 40 = 45.
    EXPECT_EQ(at(9, 28)[2], 0);  // left of the destination: black
    EXPECT_EQ(at(10, 28)[0], 0x11);
    EXPECT_EQ(at(10, 28)[2], 2 + 40);  // 4 destination pixels per source pixel
    EXPECT_EQ(at(13, 31)[2], 2 + 40);
    EXPECT_EQ(at(14, 28)[2], 3 + 40);
    EXPECT_EQ(at(25, 28)[2], 5 + 40);
    EXPECT_EQ(at(26, 28)[2], 0);  // right of it: black
    EXPECT_EQ(at(10, 27)[2], 0);  // above

    // Removing the framebuffer of a primary plane turns its CRTC off.
    uint32_t gen = fake_kms_generation();
    // The framebuffer to remove is fb, not crtc_fb: the plane call put it on plane 31, the primary
    // plane of CRTC 40.
    ASSERT_EQ(drmModeRmFB(fd, fb), 0);
    EXPECT_NE(fake_kms_generation(), gen);
    // With no active CRTC there is no picture, and the snapshot reports that by returning false.
    EXPECT_FALSE(fake_kms_snapshot(&rgb, &w, &h));
    FakeKmsCrtcState crtc;
    ASSERT_TRUE(fake_kms_crtc_state(40, &crtc));
    EXPECT_FALSE(crtc.active);
    // Only the mappings are released by hand; the handles and crtc_fb go when TearDown closes the
    // descriptor.
    munmap(map, size);
    munmap(map2, size2);
}

// The window redraws when the fingerprint moves: it must move with every
// pixel that the client writes through its own mapping, and with the plane
// set-up, and stand still otherwise.
TEST_F(FakeKmsDevice, FingerprintFollowsThePixelsShown)
{
    // A mode whose frame is read in several pieces.
    FakeKmsTopology t;
    std::string error;
    ASSERT_TRUE(
        fake_kms_parse_topology("crtc 40\nencoder 45 crtc=40 possible=1\n"
                                "connector 50 connected encoder=45 modes=320x240\n"
                                "plane 31 primary possible=1\nplane 32 overlay possible=1\n",
                                &t, &error))
        << error;
    drmClose(fd);
    fake_kms_configure(t);
    fd = drmOpen(FAKE_KMS_DRIVER, nullptr);
    ASSERT_GE(fd, 0);
    uint32_t handle, overlayHandle;
    void* map;
    void* overlayMap;
    size_t size, overlaySize;
    uint32_t fb = make_fb(320, 240, &handle, &map, &size);
    uint32_t overlay = make_fb(8, 8, &overlayHandle, &overlayMap, &overlaySize);
    uint32_t conn = 50;
    drmModeConnector* info = drmModeGetConnector(fd, 50);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(drmModeSetCrtc(fd, 40, fb, 0, 0, &conn, 1, &info->modes[0]), 0);
    drmModeFreeConnector(info);
    auto* px = static_cast<uint32_t*>(map);
    uint64_t still = fake_kms_shown_fingerprint();
    EXPECT_EQ(fake_kms_shown_fingerprint(), still);
    // Any one pixel, the first and the last of the frame among them.
    for (size_t at : {size_t(0), size_t(320 * 131 + 7), size_t(320 * 240 - 1)}) {
        SCOPED_TRACE(at);
        uint32_t was = px[at];
        px[at] = was ^ 0x000100u;
        EXPECT_NE(fake_kms_shown_fingerprint(), still);
        px[at] = was;
        EXPECT_EQ(fake_kms_shown_fingerprint(), still);
    }
    // Two changes that undo each other's sum still show.
    px[1] += 1;
    px[2] -= 1;
    EXPECT_NE(fake_kms_shown_fingerprint(), still);
    px[1] -= 1;
    px[2] += 1;
    // A buffer that is not shown (the overlay's, not on a plane yet) is not
    // part of it.
    static_cast<uint32_t*>(overlayMap)[0] = 0x123456;
    EXPECT_EQ(fake_kms_shown_fingerprint(), still);
    // An overlay put on the CRTC, and pixels written into it.
    ASSERT_EQ(drmSetClientCap(fd, DRM_CLIENT_CAP_UNIVERSAL_PLANES, 1), 0);
    ASSERT_EQ(drmModeSetPlane(fd, 32, 40, overlay, 0, 0, 0, 8, 8, 0, 0, 8 << 16, 8 << 16), 0);
    uint64_t withOverlay = fake_kms_shown_fingerprint();
    EXPECT_NE(withOverlay, still);
    static_cast<uint32_t*>(overlayMap)[7 * 16 + 7] = 0xabcdef;  // its last pixel (pitch 16)
    EXPECT_NE(fake_kms_shown_fingerprint(), withOverlay);
    munmap(map, size);
    munmap(overlayMap, overlaySize);
}

// What the display shows is the first active CRTC's own planes: a plane on
// the other CRTC is neither in its snapshot nor in its fingerprint.
TEST_F(FakeKmsDevice, APlaneOnTheOtherCrtcIsNotShown)
{
    FakeKmsTopology t;
    std::string error;
    ASSERT_TRUE(
        fake_kms_parse_topology("crtc 40\ncrtc 41\nencoder 45 crtc=40 possible=1\nencoder 46 possible=2\n"
                                "connector 50 connected encoder=45 modes=64x32\n"
                                "connector 51 connected modes=64x32\n"
                                "plane 31 primary possible=1\nplane 32 overlay possible=3\n",
                                &t, &error))
        << error;
    drmClose(fd);
    fake_kms_configure(t);
    fd = drmOpen(FAKE_KMS_DRIVER, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(drmSetClientCap(fd, DRM_CLIENT_CAP_UNIVERSAL_PLANES, 1), 0);
    uint32_t handle, otherHandle;
    void* map;
    void* otherMap;
    size_t size, otherSize;
    uint32_t fb = make_fb(64, 32, &handle, &map, &size);
    std::memset(map, 0, size);
    uint32_t other = make_fb(8, 8, &otherHandle, &otherMap, &otherSize);
    for (int i = 0; i < 8 * 16; i++)
        static_cast<uint32_t*>(otherMap)[i] = 0x00ff00;
    uint32_t conn = 50;
    drmModeConnector* info = drmModeGetConnector(fd, 50);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(drmModeSetCrtc(fd, 40, fb, 0, 0, &conn, 1, &info->modes[0]), 0);
    conn = 51;
    ASSERT_EQ(drmModeSetCrtc(fd, 41, fb, 0, 0, &conn, 1, &info->modes[0]), 0);
    drmModeFreeConnector(info);
    ASSERT_EQ(drmModeSetPlane(fd, 32, 41, other, 0, 0, 0, 8, 8, 0, 0, 8 << 16, 8 << 16), 0);
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(fake_kms_snapshot(&rgb, &w, &h));
    EXPECT_EQ(rgb[1], 0) << "the other CRTC's overlay at (0, 0)";
    uint64_t shown = fake_kms_shown_fingerprint();
    static_cast<uint32_t*>(otherMap)[0] = 0xff0000;
    EXPECT_EQ(fake_kms_shown_fingerprint(), shown);
    munmap(map, size);
    munmap(otherMap, otherSize);
}

}  // namespace
