// Stand-in for launcher/input: the thread function and the game hand-over.
#include <atomic>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "launcher/input.h"
#include "support/doubles.h"

namespace {

// 0 until input_thread first runs; the id then stays after that thread has ended.
std::atomic<long> threadId{0};
std::mutex fnLock;
std::function<void()> inThread;

}  // namespace

long double_input_thread_id()
{
    return threadId;
}

void double_in_input_thread(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(fnLock);
    inThread = std::move(fn);
}

void input_thread(int arg)
{
    threadId = syscall(SYS_gettid);
    record_call("input_thread " + std::to_string(arg));
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(fnLock);
        // Copied under the lock but called after its release, so fn may itself call
        // double_in_input_thread without deadlocking on fnLock.
        fn = inThread;
    }
    if (fn)
        fn();
}

void input_game_started()
{
    record_call("input_game_started");
}
