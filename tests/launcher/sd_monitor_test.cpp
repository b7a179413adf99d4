// Classification of hot-plug messages, and the card's two file tests.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "launcher/input.h"
#include "launcher/main.h"
#include "launcher/sd_monitor.h"

namespace {

// A message as the kernel lays it out: the header line, then key=value
// lines, each ended by a zero byte.
std::string uevent(const std::string& header, const std::string& action)
{
    std::string m = header;
    m += '\0';
    for (const std::string& line :
         {"ACTION=" + action, "DEVPATH=" + header.substr(header.find('@') + 1), std::string("SEQNUM=1742")}) {
        m += line;
        m += '\0';
    }
    return m;
}

struct Case {
    const char* what;
    std::string header;
    const char* action;  // for the key=value lines
    int cardBefore;
    int cardAfter;
    int rescan;
};

class SdMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { reset_launcher_state(); }
};

TEST_F(SdMonitorTest, HeaderLineDecidesWhichFlagChanges)
{
    const std::string mmc = "/devices/platform/ff500000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
    const Case cases[] = {
        {"card added", "add@" + mmc, "add", 0, 1, 0},
        {"card partition added", "add@" + mmc + "/mmcblk0p1", "add", 0, 1, 0},
        {"card removed", "remove@" + mmc, "remove", 1, 0, 0},
        {"card changed", "change@" + mmc, "change", 1, 1, 0},
        {"card change, add only in the key lines", "change@" + mmc, "add", 0, 0, 0},
        {"remove is looked for before add", "remove@/devices/platform/add-on/block/mmcblk1", "remove", 1, 0, 0},
        {"gamepad added", "add@/devices/virtual/input/input7/event3", "add", 0, 0, 1},
        {"gamepad removed", "remove@/devices/virtual/input/input7/event3", "remove", 1, 1, 1},
        {"input change", "change@/devices/virtual/input/input7/event3", "change", 0, 0, 0},
        {"event and mmcblk: only the rescan", "add@/devices/platform/mmcblk0-keys/input/input2/event2", "add", 0, 0, 1},
        {"event and mmcblk removed: only the rescan", "remove@/devices/platform/mmcblk0-keys/input/input2/event2", "remove", 1, 1, 1},
        {"case matters", "ADD@/devices/platform/ff500000.mmc/block/mmcblk0", "add", 0, 0, 0},
        {"other device", "add@/devices/platform/usb1/1-1/1-1:1.0/host0/block/sda", "add", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sdCardExist = c.cardBefore;
        inputRescan = 0;
        std::string m = uevent(c.header, c.action);
        sd_monitor_handle_message(m.data(), static_cast<long>(m.size()));
        EXPECT_EQ(sdCardExist, c.cardAfter);
        EXPECT_EQ(inputRescan, c.rescan);
    }
}

TEST_F(SdMonitorTest, LengthsOutside32To512AreInvalid)
{
    const std::string header = "add@/block/mmcblk0";  // 18 bytes
    struct Length {
        long len;
        bool taken;
    };
    for (Length l : {Length{20, false}, Length{31, false}, Length{32, true}, Length{512, true},
                     Length{513, false}, Length{0, false}}) {
        SCOPED_TRACE(l.len);
        std::string buf(static_cast<size_t>(l.len) + 1, '\0');
        buf.replace(0, header.size(), header);
        for (size_t i = header.size() + 1; i + 1 < buf.size(); i++)
            buf[i] = 'x';
        sdCardExist = 0;
        testing::internal::CaptureStdout();
        sd_monitor_handle_message(buf.data(), l.len);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, l.taken ? "" : "invalid message");
        EXPECT_EQ(sdCardExist, l.taken ? 1 : 0);
    }
}

TEST_F(SdMonitorTest, CardProbeAndMarkerFollowTheFiles)
{
    TempRoot root;
    EXPECT_FALSE(probe_sd_card());
    EXPECT_EQ(test_marker_present(), 0);

    root.write_file("/dev/mmcblk0", "");
    EXPECT_TRUE(probe_sd_card());

    // The marker is tested for existence only: an unreadable one counts.
    root.write_file("/sdcard/game/KTR48_test.txt", "", 0);
    EXPECT_EQ(test_marker_present(), 1);
}

} // namespace
