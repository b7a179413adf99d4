// UniqueFd closes what it holds exactly once, and only that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "platform/unique_fd.h"

namespace {

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

TEST(UniqueFd, ClosesOnceWhateverWayItGoes)
{
    int a = open("/dev/null", O_RDONLY);
    int b = open("/dev/null", O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    {
        UniqueFd first(a);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), a);
        second = UniqueFd(b);  // the old one closes, the new one is held
        EXPECT_FALSE(is_open(a));
        EXPECT_TRUE(is_open(b));
        second.reset(b);  // holding the same descriptor again closes nothing
        EXPECT_TRUE(is_open(b));
    }
    EXPECT_FALSE(is_open(b));

    int c = open("/dev/null", O_RDONLY);
    ASSERT_GE(c, 0);
    {
        UniqueFd held(c);
        EXPECT_EQ(held.release(), c);
    }
    EXPECT_TRUE(is_open(c));
    close(c);
}

}  // namespace
