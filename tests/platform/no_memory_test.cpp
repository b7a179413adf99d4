// no_memory_guard: the one place that turns std::bad_alloc into a result.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/no_memory.h"

namespace {

// Calls no_memory_guard with and without a fallback value, on work that succeeds and work that
// throws std::bad_alloc, and checks the results and the captured output.
TEST(NoMemoryGuard, TurnsRunningOutIntoTheFailureResultAndOneLine)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int fine = no_memory_guard(-1, "a", [] { return 7; });
    int out = no_memory_guard(-1, "the pictures", []() -> int { throw std::bad_alloc(); });
    bool ran = no_memory_guard("b", [] {});
    bool stopped = no_memory_guard(
        "/dev/x", [] { throw std::bad_alloc(); }, stderr);
    std::string o = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fine, 7);
    EXPECT_EQ(out, -1);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(stopped);
    // Exact matches, so the successful calls must print nothing, and passing stderr must move the
    // second message off stdout.
    EXPECT_EQ(o, "no memory for the pictures\n");
    EXPECT_EQ(e, "no memory for /dev/x\n");
}

}  // namespace
