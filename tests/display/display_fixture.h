// Shared set-up for the display tests: every fixed path rooted in a fresh
// temporary directory, no display variables, a fresh stand-in DRM device.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "display/drm_device.h"
#include "display/screen.h"
#include "platform/paths.h"
#include "sim/fake_kms.h"

struct Output {
    std::string out;
    std::string err;
};

template <typename F>
Output capture(F f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

class DisplayTest : public testing::Test {
protected:
    std::filesystem::path root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/display_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root / "tmp");
        paths_set_root(root.string());
        unsetenv("DRM_CONNECTOR_CFG_PATH");
        unsetenv("MINIGUI_DRM_FB_MODE");
        after_a_working_set_up();
    }

    // fb_init reports only the first of a run of failures; from here on the
    // next failure is reported. Leaves a fresh default device.
    static void after_a_working_set_up()
    {
        fake_kms_configure(fake_kms_default_topology());
        capture([] {
            EXPECT_EQ(fb_init(), 0);
            fb_release();
        });
        fake_kms_configure(fake_kms_default_topology());
    }

    void TearDown() override
    {
        capture([] { fb_release(); });
        unsetenv("DRM_CONNECTOR_CFG_PATH");
        unsetenv("MINIGUI_DRM_FB_MODE");
        paths_set_root("");
        std::filesystem::remove_all(root);
    }

    // Replaces the device; the test fails at once on a bad description.
    void use_topology(const char* text)
    {
        FakeKmsTopology t;
        std::string error;
        ASSERT_TRUE(fake_kms_parse_topology(text, &t, &error)) << error;
        fake_kms_configure(t);
    }

    // Writes `content` at `rel` under the root ("/tmp/drm_mode.cfg") and
    // returns the full path.
    std::string write_file(const std::string& rel, const std::string& content)
    {
        std::filesystem::path p = root / rel.substr(1);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    static void expect_nothing_held()
    {
        FakeKmsCounts c = fake_kms_counts();
        EXPECT_EQ(c.open_fds, 0);
        EXPECT_EQ(c.dumb_buffers, 0);
        EXPECT_EQ(c.framebuffers, 0);
        EXPECT_EQ(c.mappings, 0);
        EXPECT_EQ(c.descriptions, 0);
        EXPECT_EQ(c.left_at_close, 0) << "objects left for the close to release";
        EXPECT_EQ(drm_device(), nullptr);
    }

    static void expect_screen_zero()
    {
        static const Screen zero{};
        EXPECT_EQ(std::memcmp(fb_get_screen(), &zero, sizeof(Screen)), 0);
    }
};
