// The display subsystem (screen front, device set-up, dumb buffers) driven
// through fake_kms, the stand-in for libdrm and the DRM device.
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <drm_fourcc.h>
#include <xf86drm.h>

#include "display/drm_bo.h"
#include "display_fixture.h"

namespace {

// Connector 50 comes first and is routed to CRTC 40 but lacks 1280x720. Connector 51 has that size
// but no encoder of its own, so pinning it still reaches CRTC 40 only through bit 0 of the
// encoder's possible mask.
const char* const TWO_CONNECTORS = R"(
crtc 40
encoder 45 crtc=40 possible=0x1
connector 50 connected encoder=45 modes=1920x1080,1600x900
connector 51 connected modes=1280x720,800x600
plane 31 primary possible=0x1
)";

// The other connector's mode is smaller in height only.
const char* const ONE_DIMENSION_SMALLER = R"(
crtc 40
encoder 45 crtc=40 possible=0x1
connector 50 connected encoder=45 modes=1280x720
connector 51 connected modes=1600x600
plane 31 primary possible=0x1
)";

// Each unusable pin has its own form here: 50 is disconnected, 52 is connected without modes, and
// 99 is not listed. Only 51 can be used, so every failed pin must end there, on its second mode,
// 1280x720.
const char* const PIN_FALLBACK = R"(
crtc 40
encoder 45 crtc=40 possible=0x1
connector 50 disconnected modes=1920x1080
connector 52 connected
connector 51 connected encoder=45 modes=1920x1080,1280x720
plane 31 primary possible=0x1
)";

// The id 1280 equals the leading number of "1280x720", so one file text can be read both as a pin
// and as a mode size. The modes differ enough between connectors to show which reading took
// effect.
const char* const ID_1280_AND_75 = R"(
crtc 40
encoder 45 crtc=40 possible=0x1
connector 50 connected encoder=45 modes=800x600,1280x720
connector 75 connected modes=1920x1080,1280x720
connector 1280 connected modes=640x480
plane 31 primary possible=0x1
)";

// Three CRTCs; the connector's own routing decides unless it has none.
const char* const CRTC_CHOICE_NO_ENCODER = R"(
crtc 40
crtc 41
crtc 42
encoder 45 possible=0x4
encoder 46 possible=0x6
connector 50 connected modes=1280x720
plane 31 primary possible=0x1
plane 32 primary possible=0x2
plane 33 primary possible=0x4
)";

// Encoder 45 is attached but drives no CRTC, so its own mask 0x4 (CRTC 42) does not decide. The
// masks of both encoders together give 0x6, whose lowest bit is 1, and index 1 in the list is CRTC
// 41 with primary plane 32.
const char* const CRTC_CHOICE_ENCODER_IDLE = R"(
crtc 40
crtc 41
crtc 42
encoder 45 possible=0x4
encoder 46 possible=0x6
connector 50 connected encoder=45 modes=1280x720
plane 31 primary possible=0x1
plane 32 primary possible=0x2
plane 33 primary possible=0x4
)";

// Encoder 45 already drives CRTC 42, which wins over the lower 41 that encoder 46 could reach.
// Plane 32 is listed first and fits every CRTC, but it is an overlay; plane 33 is the primary
// whose mask 0x4 means index 2, CRTC 42.
const char* const CRTC_CHOICE_CURRENT = R"(
crtc 40
crtc 41
crtc 42
encoder 45 crtc=42 possible=0x4
encoder 46 possible=0x6
connector 50 connected encoder=45 modes=1280x720
plane 32 overlay possible=0x7
plane 31 primary possible=0x1
plane 33 primary possible=0x4
)";

// One row holds the inputs of a set-up and the choices it must lead to. A null input means an
// absent file or an unset variable, which is not the same as an empty file.
struct SelectCase {
    const char* name;
    const char* topology;       // null: the default one
    const char* connector_cfg;  // contents of /tmp/drm_connector.cfg, null: absent
    const char* mode_cfg;       // contents of /tmp/drm_mode.cfg
    const char* env_cfg;        // contents of the file named by DRM_CONNECTOR_CFG_PATH
    const char* fb_mode;        // MINIGUI_DRM_FB_MODE
    uint32_t connector;
    uint32_t crtc;
    uint32_t plane;
    // The mode is what the CRTC outputs; the size below is that of the draw buffer. They may
    // differ, since the plane scales one onto the other.
    int mode_w, mode_h;
    int fb_w, fb_h;
};

// With TWO_CONNECTORS and no pin, connector 50 has no 1280x720 and falls back to its first mode,
// 1920x1080, while connector 51 brings the buffer down to 1280x720. The 800x600 also listed on 51
// does not shrink it further.
const SelectCase SELECT_CASES[] = {
    {"1280x720 whatever comes first", nullptr, nullptr, nullptr, nullptr, nullptr, 50, 40, 31, 1280, 720, 1280, 720},
    {"pinned connector taken", TWO_CONNECTORS, "51", nullptr, nullptr, nullptr, 51, 40, 31, 1280, 720, 1280, 720},
    {"pinned read as atoi reads", TWO_CONNECTORS, "  51abc\n", nullptr, nullptr, nullptr, 51, 40, 31, 1280, 720, 1280,
     720},
    {"pinned but disconnected", PIN_FALLBACK, "50", nullptr, nullptr, nullptr, 51, 40, 31, 1280, 720, 1280, 720},
    {"pinned but without modes", PIN_FALLBACK, "52", nullptr, nullptr, nullptr, 51, 40, 31, 1280, 720, 1280, 720},
    {"pinned but absent", PIN_FALLBACK, "99", nullptr, nullptr, nullptr, 51, 40, 31, 1280, 720, 1280, 720},
    {"letters read as 0", PIN_FALLBACK, "card", nullptr, nullptr, nullptr, 51, 40, 31, 1280, 720, 1280, 720},
    {"empty connector file", TWO_CONNECTORS, "", nullptr, nullptr, nullptr, 50, 40, 31, 1920, 1080, 1280, 720},
    {"mode file", nullptr, nullptr, "800x600", nullptr, nullptr, 50, 40, 31, 800, 600, 800, 600},
    {"mode file asks for an absent size", nullptr, nullptr, "1024x768", nullptr, nullptr, 50, 40, 31, 1920, 1080, 1920,
     1080},
    {"malformed mode file", nullptr, nullptr, "800*600", nullptr, nullptr, 50, 40, 31, 1280, 720, 1280, 720},
    // One variable names the file for both readers; the /tmp files are not read.
    {"variable file 1280x720 pins connector 1280", ID_1280_AND_75, "75", "800x600", "1280x720", nullptr, 1280, 40, 31,
     640, 480, 640, 480},
    {"variable file 75 pins 75, mode stays 1280x720", ID_1280_AND_75, "50", "800x600", "75", nullptr, 75, 40, 31, 1280,
     720, 640, 480},
    {"smaller mode of another connector sizes the buffer", TWO_CONNECTORS, nullptr, nullptr, nullptr, nullptr, 50, 40,
     31, 1920, 1080, 1280, 720},
    {"mode smaller in one dimension replaces both", ONE_DIMENSION_SMALLER, nullptr, nullptr, nullptr, nullptr, 50, 40,
     31, 1280, 720, 1600, 600},
    {"fb mode 800x600", nullptr, nullptr, nullptr, nullptr, "800x600", 50, 40, 31, 1280, 720, 800, 600},
    {"fb mode without height ignored", nullptr, nullptr, nullptr, nullptr, "800", 50, 40, 31, 1280, 720, 1280, 720},
    {"fb mode with capital X ignored", nullptr, nullptr, nullptr, nullptr, "800X600", 50, 40, 31, 1280, 720, 1280, 720},
    {"no encoder: lowest CRTC of any encoder", CRTC_CHOICE_NO_ENCODER, nullptr, nullptr, nullptr, nullptr, 50, 41, 32,
     1280, 720, 1280, 720},
    {"encoder without CRTC: lowest CRTC of any encoder", CRTC_CHOICE_ENCODER_IDLE, nullptr, nullptr, nullptr, nullptr,
     50, 41, 32, 1280, 720, 1280, 720},
    {"CRTC driving the connector kept; overlay skipped", CRTC_CHOICE_CURRENT, nullptr, nullptr, nullptr, nullptr, 50,
     42, 33, 1280, 720, 1280, 720},
};

TEST_F(DisplayTest, ChoosesConnectorModeCrtcPlaneAndBufferSize)
{
    // All rows share one fixture, so each pass must set the device, the files and both variables
    // anew and release at the end; anything left over would decide the next row's result.
    for (const SelectCase& c : SELECT_CASES) {
        SCOPED_TRACE(c.name);
        if (c.topology)
            use_topology(c.topology);
        else
            fake_kms_configure(fake_kms_default_topology());
        // Clears the files of the previous row. write_file creates the directory again when a row
        // needs it, so a null entry leaves the file absent and an empty string gives an existing,
        // empty one.
        std::filesystem::remove_all(root / "tmp");
        if (c.connector_cfg)
            write_file(PATH_DRM_CONNECTOR_CFG, c.connector_cfg);
        if (c.mode_cfg)
            write_file(PATH_DRM_MODE_CFG, c.mode_cfg);
        // write_file returns the full path with the temporary root in it, and that path is what
        // the variable receives.
        if (c.env_cfg)
            setenv("DRM_CONNECTOR_CFG_PATH", write_file("/etc/drm.cfg", c.env_cfg).c_str(), 1);
        else
            unsetenv("DRM_CONNECTOR_CFG_PATH");
        if (c.fb_mode)
            setenv("MINIGUI_DRM_FB_MODE", c.fb_mode, 1);
        else
            unsetenv("MINIGUI_DRM_FB_MODE");

        // An ASSERT inside the lambda leaves only the lambda. If fb_init fails, the null check on
        // the device below is what ends the test before dev is used.
        Output o = capture([] { ASSERT_EQ(fb_init(), 0); });
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        DrmDevice* dev = drm_device();
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->connector_id, c.connector);
        EXPECT_EQ(dev->crtc_id, c.crtc);
        EXPECT_EQ(dev->plane_id, c.plane);
        EXPECT_EQ(dev->mode_width, c.mode_w);
        EXPECT_EQ(dev->mode_height, c.mode_h);
        EXPECT_EQ(dev->fb_width, c.fb_w);
        EXPECT_EQ(dev->fb_height, c.fb_h);

        FakeKmsCrtcState crtc;
        ASSERT_TRUE(fake_kms_crtc_state(c.crtc, &crtc));
        EXPECT_TRUE(crtc.active);
        EXPECT_EQ(crtc.hdisplay, uint32_t(c.mode_w));
        EXPECT_EQ(crtc.vdisplay, uint32_t(c.mode_h));
        // Comparing the whole list also rules out a second connector on the same CRTC.
        EXPECT_EQ(crtc.connectors, std::vector<uint32_t>{c.connector});

        // The plane scales the whole draw buffer onto the whole mode.
        FakeKmsPlaneState plane;
        ASSERT_TRUE(fake_kms_plane_state(c.plane, &plane));
        EXPECT_EQ(plane.crtc_id, c.crtc);
        EXPECT_EQ(plane.fb_id, dev->fbs[0]->fb_id);
        EXPECT_EQ(plane.crtc_x, 0);
        EXPECT_EQ(plane.crtc_y, 0);
        EXPECT_EQ(plane.crtc_w, uint32_t(c.mode_w));
        EXPECT_EQ(plane.crtc_h, uint32_t(c.mode_h));
        EXPECT_EQ(plane.src_x, 0u);
        EXPECT_EQ(plane.src_y, 0u);
        // KMS takes plane source sizes as 16.16 fixed point and CRTC sizes as whole pixels. A
        // width of 800 is therefore 800 << 16 = 52428800 here, but plain 800 in crtc_w.
        EXPECT_EQ(plane.src_w, uint32_t(c.fb_w) << 16);
        EXPECT_EQ(plane.src_h, uint32_t(c.fb_h) << 16);

        // Drawing code sees the buffer size, not the mode: with a 1920x1080 mode and a 1280x720
        // buffer, Screen reports 1280x720.
        const Screen* s = fb_get_screen();
        EXPECT_EQ(s->width, uint32_t(c.fb_w));
        EXPECT_EQ(s->height, uint32_t(c.fb_h));
        capture([] { fb_release(); });
        expect_nothing_held();
    }
}

// Anything but a regular file at either path (/tmp is anyone's) gives no
// value and never holds the set-up: a FIFO without a writer would block the
// open, one whose writer has sent a size and stays would be read as a file.
TEST_F(DisplayTest, ConfigurationThatIsNoRegularFileIsIgnoredWithoutWaiting)
{
    use_topology(TWO_CONNECTORS);
    const std::string mode = root / PATH_DRM_MODE_CFG, conn = root / PATH_DRM_CONNECTOR_CFG;
    ASSERT_EQ(mkfifo(mode.c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(conn.c_str(), 0666), 0);
    // The writer side holds "800x600" and "51" in the pipes and stays open.
    const int mode_w = open(mode.c_str(), O_RDWR | O_CLOEXEC);
    // On Linux, opening a FIFO for both reading and writing returns at once. Opening it for
    // writing only would wait for a reader and could hang the test here.
    const int conn_w = open(conn.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(mode_w, 0);
    ASSERT_GE(conn_w, 0);
    ASSERT_EQ(write(mode_w, "800x600", 7), 7);
    ASSERT_EQ(write(conn_w, "51", 2), 2);

    Output o = capture([] { ASSERT_EQ(fb_init(), 0); });
    EXPECT_EQ(o.err, "");
    // The defaults: the first connected connector and its 1920x1080 (no
    // 1280x720 on it), not the sizes in the pipes.
    EXPECT_EQ(drm_device()->connector_id, 50u);
    EXPECT_EQ(drm_device()->mode_width, 1920);
    EXPECT_EQ(drm_device()->mode_height, 1080);
    capture([] { fb_release(); });
    close(mode_w);
    close(conn_w);

    // No writer at all: the open itself must not wait for one.
    capture([] { ASSERT_EQ(fb_init(), 0); });
    EXPECT_EQ(drm_device()->connector_id, 50u);
    capture([] { fb_release(); });
}

// Both streams are compared whole, so an extra, missing or reordered message fails the row just as
// a wrong one does.
struct FailCase {
    const char* name;
    const char* topology;
    // Kept as an int so that -1 can stand for no failure; it is cast to FakeKmsFailure only when
    // it is 0 or more.
    int failure;  // FakeKmsFailure to switch on, -1 none
    const char* fb_mode;
    const char* err;  // standard error, whole
    const char* out;  // standard output, whole
};

// The rows follow the set-up from opening the device to allocating the draw buffer. Messages run
// from the innermost step outwards. In the row with possible=0x2, the lowest bit is index 1, but
// the list holds a single CRTC at index 0. A mode of "0x0" is accepted as a size and refused only
// when the buffer is created.
const FailCase FAIL_CASES[] = {
    {"no device", nullptr, FAKE_KMS_FAIL_OPEN, nullptr, "drm open failed\n", "fb_init failed.\n"},
    {"no mode resources", nullptr, FAKE_KMS_FAIL_RESOURCES, nullptr, "drm get resource failed\ndrm setup failed\n",
     "fb_init failed.\n"},
    {"no connected connector",
     "crtc 40\nencoder 45 possible=1\nconnector 50 disconnected modes=1280x720\n"
     "plane 31 primary possible=1\n",
     -1, nullptr, "drm find connector failed\ndrm setup failed\n", "fb_init failed.\n"},
    {"connected but without modes",
     "crtc 40\nencoder 45 possible=1\nconnector 50 connected\nplane 31 primary possible=1\n", -1, nullptr,
     "drm find connector failed\ndrm setup failed\n", "fb_init failed.\n"},
    {"no encoder can drive a CRTC",
     "crtc 40\nencoder 45\nconnector 50 connected modes=1280x720\nplane 31 primary possible=1\n", -1, nullptr,
     "drm find crtc failed\ndrm setup failed\n", "fb_init failed.\n"},
    {"lowest possible CRTC beyond the list",
     "crtc 40\nencoder 45 possible=0x2\nconnector 50 connected modes=1280x720\n"
     "plane 31 primary possible=1\n",
     -1, nullptr, "drm find crtc failed\ndrm setup failed\n", "fb_init failed.\n"},
    {"only overlay planes",
     "crtc 40\nencoder 45 crtc=40 possible=1\nconnector 50 connected encoder=45 modes=1280x720\n"
     "plane 31 overlay possible=1\nplane 32 overlay possible=1\nplane 33 cursor possible=1\n",
     -1, nullptr, "drm find plane failed\ndrm setup failed\n", "fb_init failed.\n"},
    {"primary plane only for another CRTC",
     "crtc 40\ncrtc 41\nencoder 45 crtc=40 possible=3\n"
     "connector 50 connected encoder=45 modes=1280x720\nplane 31 primary possible=2\n",
     -1, nullptr, "drm find plane failed\ndrm setup failed\n", "fb_init failed.\n"},
    {"CRTC buffer not registered", nullptr, FAKE_KMS_FAIL_ADD_FB, nullptr,
     "add fb failed\ncreate dumb bo 0 failed\ndrm setup failed\n", "fb_init failed.\n"},
    {"mode set refused", nullptr, FAKE_KMS_FAIL_SET_CRTC, nullptr, "drm set mode failed\ndrm setup failed\n",
     "fb_init failed.\n"},
    {"draw buffer refused", nullptr, -1, "0x0", "create dumb failed\n",
     "create bo failed\nalloc fb failed\nfb_init failed.\n"},
    {"absurd draw buffer refused", nullptr, -1, "100000x100000", "create dumb failed\n",
     "create bo failed\nalloc fb failed\nfb_init failed.\n"},
};

TEST_F(DisplayTest, FailedInitReportsAndHoldsNothing)
{
    for (const FailCase& c : FAIL_CASES) {
        SCOPED_TRACE(c.name);
        // Must come before the working set-up below: a "0x0" left from an earlier row would make
        // that set-up fail too.
        unsetenv("MINIGUI_DRM_FB_MODE");
        // fb_init stays silent after the first failure of a run, so without a success in between
        // only the first row would print anything. It also brings back the default device for rows
        // that have no topology.
        after_a_working_set_up();
        if (c.topology)
            use_topology(c.topology);
        // The loop never switches the failure off again. The next row depends on
        // after_a_working_set_up configuring a new device for that.
        if (c.failure >= 0)
            fake_kms_set_failure(static_cast<FakeKmsFailure>(c.failure), true);
        if (c.fb_mode)
            setenv("MINIGUI_DRM_FB_MODE", c.fb_mode, 1);
        else
            unsetenv("MINIGUI_DRM_FB_MODE");

        Output o = capture([] { EXPECT_EQ(fb_init(), -1); });
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, c.out);
        // The whole Screen must be zero bytes, so after a failed fb_init no stale pixel pointer or
        // size is left for drawing code to find.
        expect_screen_zero();
        // This includes left_at_close being 0: each object must be released by its own call before
        // the descriptor closes, not swept up by the close.
        expect_nothing_held();
    }
}

TEST_F(DisplayTest, OpensTheCardNodeAsOnTheConsole)
{
    // drmOpen(NULL, NULL) names no device, so libdrm finds none; the display
    // comes up through its fallback, a plain open of "/dev/dri/card0".
    EXPECT_EQ(drmOpen(nullptr, nullptr), -1);
    Output o = capture([] { ASSERT_EQ(fb_init(), 0); });
    EXPECT_EQ(o.err, "");
    // Two names refer to the same file when both inode and device number match. One stat goes
    // through the path and the other through the open descriptor, which shows that the held
    // descriptor is the card node.
    struct stat node {
    }, held{};
    ASSERT_EQ(stat(sys_path(PATH_DRM_CARD).c_str(), &node), 0);
    ASSERT_NE(drm_device(), nullptr);
    ASSERT_EQ(fstat(drm_device()->fd, &held), 0);
    EXPECT_EQ(held.st_ino, node.st_ino);
    EXPECT_EQ(held.st_dev, node.st_dev);
    EXPECT_NE(fcntl(drm_device()->fd, F_GETFD) & FD_CLOEXEC, 0);
    capture([] { fb_release(); });
    expect_nothing_held();

    // Without the node there is no display.
    ASSERT_EQ(unlink(sys_path(PATH_DRM_CARD).c_str()), 0);
    // The message appears because the set-up above succeeded and so ended any earlier run of
    // failures.
    o = capture([] { EXPECT_EQ(fb_init(), -1); });
    EXPECT_EQ(o.err, "drm open failed\n");
    expect_nothing_held();
}

TEST_F(DisplayTest, ARunOfFailuresIsReportedOnceUntilASetUpSucceeds)
{
    const Output reported{"fb_init failed.\n", "drm get resource failed\ndrm setup failed\n"};
    // Checks the state on every try and not just the output, so a silent failure must clean up as
    // fully as a reported one.
    auto failing_init = [] {
        Output o = capture([] { EXPECT_EQ(fb_init(), -1); });
        expect_screen_zero();
        expect_nothing_held();
        return o;
    };
    fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, true);
    Output first = failing_init();
    // Output has no comparison operator, so the streams are paired to compare both at once and
    // print both on a mismatch.
    EXPECT_EQ(std::make_pair(first.out, first.err), std::make_pair(reported.out, reported.err));
    for (int i = 0; i < 3; ++i) {
        Output again = failing_init();
        // Joining the streams lets one comparison show that neither printed anything.
        EXPECT_EQ(again.out + again.err, "") << "try " << i;
    }
    fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, false);
    // This success is what arms the report again; the failure further down must then print the
    // same text as the first.
    ASSERT_EQ(capture([] { EXPECT_EQ(fb_init(), 0); }).out, "");
    EXPECT_NE(fb_get_screen()->pixels, nullptr);
    capture([] { fb_release(); });

    fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, true);
    Output next = failing_init();
    EXPECT_EQ(std::make_pair(next.out, next.err), std::make_pair(reported.out, reported.err));
}

TEST_F(DisplayTest, TooManyDrawBuffersOpensNothing)
{
    // The count is checked before the device is opened: one draw buffer is the limit, so asking
    // for 2 fails with nothing acquired.
    Output o = capture([] { EXPECT_EQ(drm_init(2, 32), -1); });
    EXPECT_EQ(o.out, "err: fb num = 2 > 1drm_init\n");
    EXPECT_EQ(o.err, "");
    // The fixture's own fb_init sets a mode too. Zero can be expected only because SetUp
    // configures a fresh device after it.
    EXPECT_EQ(fake_kms_counts().set_crtc_calls, 0);
    expect_nothing_held();
}

TEST_F(DisplayTest, ScreenIsTheScannedOutDrawBuffer)
{
    ASSERT_EQ(capture([] { fb_init(); }).out, "");
    DrmDevice* dev = drm_device();
    ASSERT_NE(dev, nullptr);
    Screen* s = fb_get_screen();
    ASSERT_NE(s->pixels, nullptr);
    // Screen points straight into the mapping of the draw buffer, with no copy between, so the
    // pointer is valid only as long as that mapping.
    EXPECT_EQ(static_cast<void*>(s->pixels), dev->fbs[0]->map);
    EXPECT_EQ(s->width, 1280u);
    EXPECT_EQ(s->height, 720u);
    EXPECT_EQ(s->var.xres, 1280u);
    EXPECT_EQ(s->var.yres, 720u);
    EXPECT_EQ(s->var.bits_per_pixel, 32u);
    EXPECT_EQ(s->fix.line_length, 1280u * 4);
    // The field holds 3 although a pixel takes 4 bytes in memory (5120 bytes for 1280 pixels). Row
    // arithmetic has to use line_length or fb_row_step, not this value.
    EXPECT_EQ(s->bytes_per_pixel, 3);
    // Every other field of the two blocks stays zero.
    Screen rest = *s;
    // Clears the fields checked above in a copy, so that memcmp can cover all the rest. A new
    // Screen field that set-up fills must be cleared here as well.
    rest.pixels = nullptr;
    rest.width = rest.height = 0;
    rest.var.xres = rest.var.yres = rest.var.bits_per_pixel = 0;
    rest.fix.line_length = 0;
    rest.bytes_per_pixel = 0;
    static const Screen zero{};
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0);

    EXPECT_TRUE(fcntl(dev->fd, F_GETFD) & FD_CLOEXEC) << "games would inherit the device";
    EXPECT_EQ(dev->shown_fb_id, dev->fbs[0]->fb_id);

    FakeKmsCounts held = fake_kms_counts();
    EXPECT_EQ(held.open_fds, 1);
    EXPECT_EQ(held.dumb_buffers, 2);  // CRTC buffer and draw buffer
    EXPECT_EQ(held.framebuffers, 2);
    EXPECT_EQ(held.mappings, 2);
    EXPECT_EQ(held.descriptions, 1);  // the mode resources, kept by design

    // What is written is what the display shows, with no present.
    for (uint32_t y = 0; y < s->height; y++)
        for (uint32_t x = 0; x < s->width; x++)
            s->pixels[y * fb_row_step(s) + x] = ((x * 7) & 0xff) << 16 | ((y * 3) & 0xff) << 8 | ((x + y) & 0xff);
    // The snapshot is packed RGB, 3 bytes per pixel, at the size of the mode. Buffer and mode are
    // both 1280x720 here, so nothing is scaled and pixels can be compared at equal coordinates.
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(fake_kms_snapshot(&rgb, &w, &h));
    ASSERT_EQ(w, 1280u);
    ASSERT_EQ(h, 720u);
    for (uint32_t y : {0u, 1u, 359u, 719u})
        for (uint32_t x : {0u, 1u, 640u, 1279u}) {
            const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            // Red comes from bits 16 to 23 of the pixel. At x = 640 the value is 640 * 7 = 4480,
            // which leaves 128 in 8 bits; the cast to uint8_t cuts it the same way as the mask did
            // when drawing.
            EXPECT_EQ(p[0], uint8_t(x * 7)) << x << "," << y;
            EXPECT_EQ(p[1], uint8_t(y * 3)) << x << "," << y;
            EXPECT_EQ(p[2], uint8_t(x + y)) << x << "," << y;
        }

    // fb_update changes nothing on screen or in memory.
    uint32_t gen = fake_kms_generation();
    uint32_t first = s->pixels[0];
    fb_update(s);
    // An unchanged generation together with an unchanged pixel shows that drawing code needs no
    // fb_update for its pixels to appear.
    EXPECT_EQ(fake_kms_generation(), gen);
    EXPECT_EQ(s->pixels[0], first);
}

TEST_F(DisplayTest, PresentOfTheShownBufferIsOneQueryAndOnePlaneCall)
{
    capture([] { fb_init(); });
    // With a single draw buffer, the next buffer is always the same one and the index stays 0.
    DrmBo* first = drm_next_fb();
    DrmBo* second = drm_next_fb();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, drm_device()->fbs[0]);
    EXPECT_EQ(drm_device()->fb_index, 0);

    // Only differences are compared, since fb_init has already made plane and mode calls of its
    // own.
    FakeKmsCounts before = fake_kms_counts();
    Output o = capture([] { drm_present(drm_next_fb()); });
    FakeKmsCounts after = fake_kms_counts();
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(after.get_plane_calls - before.get_plane_calls, 1);
    EXPECT_EQ(after.set_plane_calls - before.set_plane_calls, 1);
    // No mode set may happen while the plane still shows the launcher's buffer; that costly path
    // is kept for a lost plane.
    EXPECT_EQ(after.set_crtc_calls, before.set_crtc_calls);
}

TEST_F(DisplayTest, ReleaseZeroesScreenAndFreesEverything)
{
    capture([] { fb_init(); });
    Output o = capture([] { fb_release(); });
    char line[64];
    // The line prints the address of the Screen cut to 32 bits, so the expected text needs the
    // same cast. The address is that of the Screen object itself, which outlives the release, so
    // the second release prints the same line.
    std::snprintf(line, sizeof line, "release fb %x \n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(fb_get_screen())));
    EXPECT_EQ(o.out, line);
    EXPECT_EQ(o.err, "");
    expect_screen_zero();
    expect_nothing_held();
    FakeKmsCrtcState crtc;
    ASSERT_TRUE(fake_kms_crtc_state(40, &crtc));
    // Release also switches the CRTC off, besides freeing the buffers.
    EXPECT_FALSE(crtc.active);

    // Released twice: the same line, nothing to close.
    EXPECT_EQ(capture([] { fb_release(); }).out, line);
    expect_screen_zero();

    // And up again, as after every game.
    ASSERT_EQ(capture([] { fb_init(); }).out, "");
    EXPECT_NE(fb_get_screen()->pixels, nullptr);
    EXPECT_EQ(fb_get_screen()->width, 1280u);
}

TEST_F(DisplayTest, SmallerDrawBufferFillsTheWholeMode)
{
    setenv("MINIGUI_DRM_FB_MODE", "800x600", 1);
    capture([] { fb_init(); });
    Screen* s = fb_get_screen();
    ASSERT_EQ(s->width, 800u);
    ASSERT_EQ(s->height, 600u);
    // Left half red, right half blue, bottom row green.
    for (uint32_t y = 0; y < 600; y++)
        for (uint32_t x = 0; x < 800; x++)
            s->pixels[y * fb_row_step(s) + x] = y == 599 ? 0x00ff00 : x < 400 ? 0xff0000 : 0x0000ff;
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(fake_kms_snapshot(&rgb, &w, &h));
    ASSERT_EQ(w, 1280u);
    ASSERT_EQ(h, 720u);
    // Packs the three snapshot bytes back into 0xRRGGBB, the layout used for drawing, so the
    // colours below can be compared directly.
    auto px = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(px(0, 0), 0xff0000u);
    // Scaling 800 to 1280 is a factor of 1.6, so the colour border at 400 lands on 640. Output 639
    // maps back to 399, the last red column, and 640 to 400, the first blue one.
    EXPECT_EQ(px(639, 300), 0xff0000u);
    EXPECT_EQ(px(640, 300), 0x0000ffu);
    EXPECT_EQ(px(1279, 0), 0x0000ffu);
    // Vertically the factor is 1.2: output row 719 maps back to 599, the single green row, so the
    // last buffer row does reach the screen.
    EXPECT_EQ(px(1279, 719), 0x00ff00u);
    // Each drawn colour has a non-zero byte, so a black pixel can only be one that the plane does
    // not cover.
    for (size_t i = 0; i < size_t(w) * h; i++)
        ASSERT_NE(rgb[i * 3] | rgb[i * 3 + 1] | rgb[i * 3 + 2], 0) << "black pixel " << i;
}

TEST_F(DisplayTest, PaddedPitchBecomesTheRowStep)
{
    use_topology(R"(
pitch_align 256
crtc 40
encoder 45 crtc=40 possible=1
connector 50 connected encoder=45 modes=1280x720
plane 31 primary possible=1
)");
    setenv("MINIGUI_DRM_FB_MODE", "800x600", 1);
    ASSERT_EQ(capture([] { fb_init(); }).out, "");
    Screen* s = fb_get_screen();
    EXPECT_EQ(s->width, 800u);
    EXPECT_EQ(s->fix.line_length, 3328u);  // 3200 rounded up to 256
    // 3328 / 4 = 832, which is 32 pixels more than the width. Stepping rows by the width would
    // shift every row by another 32 pixels.
    EXPECT_EQ(fb_row_step(s), 832u);
    // The last pixel of each row lies where the device scans it out.
    for (uint32_t y = 0; y < 600; y++)
        s->pixels[y * fb_row_step(s) + 799] = 0xffffff;
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(fake_kms_snapshot(&rgb, &w, &h));
    for (uint32_t y : {0u, 360u, 719u}) {
        // Output column 1279 maps back to 1279 / 1.6 = 799, the white column, while 1270 maps to
        // 793, which was never drawn. A wrong row step would move the white away from the edge.
        EXPECT_EQ(rgb[(size_t(y) * w + 1279) * 3], 0xff) << y;
        EXPECT_EQ(rgb[(size_t(y) * w + 1270) * 3], 0) << y;
    }
}

TEST_F(DisplayTest, PresentRedoesSetupWhenThePlaneWasTaken)
{
    // The plane can be lost in two ways: it shows another framebuffer, or none. Both must lead to
    // the same recovery.
    for (bool turned_off : {false, true}) {
        SCOPED_TRACE(turned_off ? "plane turned off" : "plane taken by a video player");
        setenv("MINIGUI_DRM_FB_MODE", "640x480", 1);
        capture([] { fb_init(); });
        DrmDevice* dev = drm_device();
        ASSERT_NE(dev, nullptr);
        Screen* s = fb_get_screen();
        // Kept to show later that the pointer handed to drawing code survives the new set-up.
        uint32_t* pixels = s->pixels;
        for (uint32_t i = 0; i < 640 * 480; i++)
            pixels[i] = 0x123456;
        uint32_t draw_fb = dev->fbs[0]->fb_id;
        // Changing the variable now must not resize the kept buffer.
        setenv("MINIGUI_DRM_FB_MODE", "320x200", 1);

        if (turned_off)
            fake_kms_plane_off(31);
        else
            fake_kms_steal_plane(31);
        FakeKmsCounts before = fake_kms_counts();
        Output o = capture([] { drm_present(drm_next_fb()); });
        FakeKmsCounts after = fake_kms_counts();
        EXPECT_EQ(o.err, "");
        // Exactly one mode set: the present notices that the plane no longer shows its buffer and
        // runs the set-up once, without retrying.
        EXPECT_EQ(after.set_crtc_calls - before.set_crtc_calls, 1) << "set-up not redone";

        EXPECT_EQ(dev->fb_width, 640);
        EXPECT_EQ(dev->fb_height, 480);
        EXPECT_EQ(dev->reset_pending, 0);
        // The draw buffer keeps its framebuffer id because only the CRTC side is rebuilt; the
        // pixels and the Screen pointer stay valid for the same reason.
        EXPECT_EQ(dev->fbs[0]->fb_id, draw_fb);
        EXPECT_EQ(s->pixels, pixels);
        EXPECT_EQ(dev->shown_fb_id, draw_fb);
        FakeKmsPlaneState plane;
        ASSERT_TRUE(fake_kms_plane_state(31, &plane));
        EXPECT_EQ(plane.fb_id, draw_fb);
        // The source size still follows the kept 640x480 buffer and not the 320x200 now in the
        // variable; the target width is that of the mode.
        EXPECT_EQ(plane.src_w, 640u << 16);
        EXPECT_EQ(plane.crtc_w, 1280u);
        std::vector<uint8_t> rgb;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(fake_kms_snapshot(&rgb, &w, &h));
        // 0x12 is the red byte of the first pixel, and 0x56 below is the blue byte of the last
        // one. Together they show the old contents on screen from corner to corner.
        EXPECT_EQ(rgb[0], 0x12);
        EXPECT_EQ(rgb[(size_t(w) * h - 1) * 3 + 2], 0x56);
        // The old CRTC buffer went with the old set-up.
        EXPECT_EQ(after.dumb_buffers, 2);
        EXPECT_EQ(after.framebuffers, 2);

        capture([] { fb_release(); });
        expect_nothing_held();
    }
}

TEST_F(DisplayTest, FailedRedoLeavesDeviceTornDownButScreenValid)
{
    capture([] { fb_init(); });
    Screen* s = fb_get_screen();
    uint32_t* pixels = s->pixels;
    fake_kms_steal_plane(31);
    // Makes the set-up inside the present fail after the old one has already been torn down, which
    // is the state checked below.
    fake_kms_set_failure(FAKE_KMS_FAIL_SETUP, true);
    Output o = capture([] { drm_present(drm_next_fb()); });
    EXPECT_EQ(o.err, "drm get resource failed\ndrm set plane failed\n");
    DrmDevice* dev = drm_device();
    // Zero ids and null pointers mark the device as torn down, so nothing refers to the released
    // CRTC buffer or mode resources.
    EXPECT_EQ(dev->plane_id, 0u);
    EXPECT_EQ(dev->crtc_id, 0u);
    EXPECT_EQ(dev->mode_width, 0);
    EXPECT_EQ(dev->resources, nullptr);
    EXPECT_EQ(dev->crtc_bo[0], nullptr);
    // The draw buffer is kept, since Screen still points into it and drawing may go on without
    // knowing of the failure.
    ASSERT_NE(dev->fbs[0], nullptr);
    EXPECT_EQ(s->pixels, pixels);
    pixels[1280 * 720 - 1] = 1;  // still writable

    o = capture([] { drm_present(drm_next_fb()); });
    // With plane_id at 0 there is no plane to query, so a later present stops at its first step
    // with this message.
    EXPECT_EQ(o.err, "drm get plane failed\n");

    capture([] { fb_release(); });
    expect_nothing_held();
}

TEST_F(DisplayTest, RefusedPlaneCallStillRecordsTheBuffer)
{
    fake_kms_set_failure(FAKE_KMS_FAIL_SET_PLANE, true);
    Output o = capture([] { EXPECT_EQ(fb_init(), 0); });
    // A refused plane call is reported but does not fail fb_init: the result is 0 and the screen
    // can be drawn to.
    EXPECT_EQ(o.err, "drm set plane failed\n");
    // shown_fb_id records the buffer last presented, whether or not the device accepted it.
    EXPECT_EQ(drm_device()->shown_fb_id, drm_device()->fbs[0]->fb_id);
    EXPECT_NE(fb_get_screen()->pixels, nullptr);
}

TEST_F(DisplayTest, TeardownKeepsDrawBuffersAndTheirSize)
{
    setenv("MINIGUI_DRM_FB_MODE", "800x600", 1);
    // Calls drm_init directly, without fb_init, so that device set-up and teardown are tested
    // without a Screen in between.
    capture([] { ASSERT_EQ(drm_init(1, 32), 0); });
    DrmDevice* dev = drm_device();
    DrmBo* draw = dev->fbs[0];
    drm_teardown(dev);
    drm_teardown(dev);  // twice is harmless
    EXPECT_EQ(dev->fbs[0], draw);
    EXPECT_EQ(dev->fb_count, 1u);
    EXPECT_EQ(dev->fb_width, 800);
    EXPECT_EQ(dev->fb_height, 600);
    // The OR is zero only if all three ids are zero.
    EXPECT_EQ(dev->connector_id | dev->crtc_id | dev->plane_id, 0u);
    EXPECT_EQ(dev->mode_width | dev->mode_height, 0);
    EXPECT_EQ(dev->resources, nullptr);
    EXPECT_EQ(dev->crtc_bo[0], nullptr);
    // Two buffers existed after drm_init; the CRTC buffer is gone and the draw buffer is left.
    EXPECT_EQ(fake_kms_counts().dumb_buffers, 1);
    EXPECT_EQ(fake_kms_counts().descriptions, 0);

    // drm_setup must take its size from the draw buffer that already exists. Following the
    // variable would make the plane read 640x480 out of an 800x600 buffer.
    setenv("MINIGUI_DRM_FB_MODE", "640x480", 1);
    // A made-up value, so the check for 0 below shows that drm_setup resets the field and does not
    // merely find it unset.
    dev->shown_fb_id = 99;
    ASSERT_EQ(drm_setup(dev), 0);
    EXPECT_EQ(dev->fb_width, 800);
    EXPECT_EQ(dev->fb_height, 600);
    EXPECT_EQ(dev->mode_width, 1280);
    EXPECT_EQ(dev->shown_fb_id, 0u);
    EXPECT_EQ(drm_exit(), 0);
    expect_nothing_held();
    // With no device left, a further drm_exit still counts as success.
    EXPECT_EQ(drm_exit(), 0);
}

// ---- dumb buffers ----

class BoTest : public DisplayTest {
protected:
    // A descriptor of the test's own, separate from the one in DrmDevice, since bo_create and
    // bo_destroy take any open one. -1 means there is nothing for TearDown to close.
    int fd = -1;
    void SetUp() override
    {
        DisplayTest::SetUp();
        fd = drmOpen(FAKE_KMS_DRIVER, nullptr);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        // Skipped when a test has already closed the descriptor or SetUp never got one.
        if (fd >= 0)
            drmClose(fd);
        DisplayTest::TearDown();
    }
};

TEST_F(BoTest, FailuresLeaveNothingHeld)
{
    struct Case {
        const char* name;
        int width, height, bpp;
        int failure;
        const char* err;
    } cases[] = {
        {"zero width", 0, 720, 32, -1, "create dumb failed\n"},
        {"zero height", 1280, 0, 32, -1, "create dumb failed\n"},
        {"absurd size", 100000, 100000, 32, -1, "create dumb failed\n"},
        {"negative size", -1, 720, 32, -1, "create dumb failed\n"},
        {"map refused", 64, 64, 32, FAKE_KMS_FAIL_MAP_DUMB, "map bo failed\n"},
        {"registration refused", 64, 64, 32, FAKE_KMS_FAIL_ADD_FB, "add fb failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failure >= 0)
            fake_kms_set_failure(static_cast<FakeKmsFailure>(c.failure), true);
        // Starts as a non-null value that is never dereferenced, so the null seen afterwards must
        // have come from bo_create.
        DrmBo* bo = reinterpret_cast<DrmBo*>(1);
        Output o = capture([&] { bo = bo_create(fd, c.width, c.height, c.bpp); });
        EXPECT_EQ(bo, nullptr);
        EXPECT_EQ(o.err, c.err);
        // Switched off again so that the next row fails at its own step and not at this one.
        if (c.failure >= 0)
            fake_kms_set_failure(static_cast<FakeKmsFailure>(c.failure), false);
        // Whatever step fails, the earlier ones must be undone: a buffer that cannot be mapped or
        // registered has to be destroyed too.
        FakeKmsCounts n = fake_kms_counts();
        EXPECT_EQ(n.dumb_buffers, 0);
        EXPECT_EQ(n.framebuffers, 0);
        EXPECT_EQ(n.mappings, 0);
    }
}

TEST_F(BoTest, RegistersFormatFromDepthAndMapsWholeSize)
{
    // The width 317 is chosen so that rows need padding: 317 * 4 = 1268 rounds up to 1280, and 317
    // * 2 = 634 rounds up to 640.
    struct Case {
        int bpp;
        uint32_t format;
        uint32_t pitch;  // topology aligns pitches to 64
    } cases[] = {{32, DRM_FORMAT_XRGB8888, 1280}, {16, DRM_FORMAT_RGB565, 640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        DrmBo* bo = bo_create(fd, 317, 20, c.bpp);
        ASSERT_NE(bo, nullptr);
        FakeKmsFbInfo info;
        ASSERT_TRUE(fake_kms_fb_info(bo->fb_id, &info));
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, 317u);
        EXPECT_EQ(info.height, 20u);
        EXPECT_EQ(bo->pitch, c.pitch);
        EXPECT_EQ(info.pitch, bo->pitch);
        // At least pitch times height, 1280 * 20 = 25600 bytes at 32 bits; more is allowed, since
        // the device may round the size up.
        EXPECT_GE(bo->size, bo->pitch * 20);
        EXPECT_NE(bo->handle, 0u);
        // Every byte of the reported size is writable.
        std::memset(bo->map, 0xa5, bo->size);
        EXPECT_EQ(static_cast<uint8_t*>(bo->map)[bo->size - 1], 0xa5);
        EXPECT_EQ(fake_kms_counts().mappings, 1);
        bo_destroy(fd, bo);
        FakeKmsCounts n = fake_kms_counts();
        // One sum is enough because a count left above zero would show in it.
        EXPECT_EQ(n.dumb_buffers + n.framebuffers + n.mappings, 0);
    }
}

TEST_F(BoTest, DestroyTakesPartlyBuiltRecords)
{
    bo_destroy(fd, nullptr);
    // A record that holds only a handle: no framebuffer, no mapping.
    drm_mode_create_dumb req{};
    req.width = 16;
    req.height = 16;
    req.bpp = 32;
    ASSERT_EQ(drmIoctl(fd, DRM_IOCTL_MODE_CREATE_DUMB, &req), 0);
    // calloc leaves every field zero, and bo_destroy must read a zero field as something not held.
    // The test does not free the record after handing it over.
    auto* bo = static_cast<DrmBo*>(std::calloc(1, sizeof(DrmBo)));
    bo->handle = req.handle;
    bo->size = static_cast<uint32_t>(req.size);
    EXPECT_EQ(fake_kms_counts().dumb_buffers, 1);
    bo_destroy(fd, bo);
    // The handle alone must be enough for bo_destroy to give the buffer back to the device.
    EXPECT_EQ(fake_kms_counts().dumb_buffers, 0);
    // A record that holds nothing.
    bo_destroy(fd, static_cast<DrmBo*>(std::calloc(1, sizeof(DrmBo))));
    // The close finds nothing left for it to release.
    drmClose(fd);
    // Stops TearDown from closing the same descriptor number a second time.
    fd = -1;
    // Read after the close, because the count tells what the close itself had to release.
    EXPECT_EQ(fake_kms_counts().left_at_close, 0);
}

}  // namespace
