// The fixed paths under a root: built in place, whole or not at all, and a
// root that would leave too little room refused when it is set.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/paths.h"

namespace {

class PathsTest : public testing::Test {
protected:
    void TearDown() override { paths_set_root(""); }
};

// The longest root that paths_set_root takes: '/' and then 'r's.
std::string longest_root()
{
    return "/" + std::string(PATH_MAX - PATH_FIXED_BYTES - 1, 'r');
}

TEST_F(PathsTest, RootLongerThanItsRoomIsRefusedAndTheOldOneKept)
{
    ASSERT_EQ(paths_set_root("/kept"), 0);
    EXPECT_EQ(paths_set_root(longest_root() + "r"), -1);
    EXPECT_EQ(paths_root(), "/kept");
    // Trailing slashes are not part of the root.
    EXPECT_EQ(paths_set_root(longest_root() + "///"), 0);
    EXPECT_EQ(paths_root(), longest_root());
}

TEST_F(PathsTest, PathsUnderTheLongestRootAreWholeOrEmpty)
{
    ASSERT_EQ(paths_set_root(longest_root()), 0);
    const std::string root = longest_root();
    // Every console path fits its 256-byte buffers, so it fits here.
    const std::string fits = "/" + std::string(PATH_FIXED_BYTES - 2, 'f');
    EXPECT_EQ(sys_path(fits.c_str()).c_str(), root + fits);
    EXPECT_EQ(sys_path(PATH_DRM_CARD).c_str(), root + PATH_DRM_CARD);
    EXPECT_EQ(image_path("game_%d.png", 5).c_str(), root + PATH_IMAGES_DIR "game_5.png");
    // One byte more would be cut: the path is dropped whole, so that no
    // other file is opened in its place.
    EXPECT_STREQ(sys_path((fits + "f").c_str()).c_str(), "");
    const std::string name(PATH_FIXED_BYTES, 'n');
    EXPECT_STREQ(image_path("%s", name.c_str()).c_str(), "");
}

TEST_F(PathsTest, WithoutARootThePathsStandAsTheyAre)
{
    EXPECT_STREQ(sys_path(PATH_START_SH).c_str(), "/data/start.sh");
    EXPECT_STREQ(image_path("legal.jpg").c_str(), "/usr/local/share/minigui/res/images/legal.jpg");
}

}  // namespace
