/*
 * Logs and counts the operations of recording pages and notices when two of them run at once. Each
 * operation holds a PageOp for its whole body, which raises the shared counters on the way in and
 * lowers the inside count on return. The double_page_ functions set how long an operation takes
 * and read the results.
 */
#include "support/doubles/recording_page.h"

#include <atomic>
#include <chrono>
#include <linux/input-event-codes.h>
#include <map>
#include <mutex>

#include "support/doubles.h"

namespace {

std::atomic<int> pageOpWorkUs{0};
std::atomic<int> pageOpsInside{0};
std::atomic<int> pageOverlaps{0};
long pageOpsPlain = 0;  // unguarded on purpose: a data race when ops meet
std::mutex pageCountLock;
std::map<std::string, int> pageOpCounts;

// Brackets one page operation: notes another one running meanwhile, and
// takes the configured time.
struct PageOp {
    explicit PageOp(const char* op)
    {
        // fetch_add returns the count before this operation: 0 when alone, 1 when another is still
        // inside, which adds one overlap.
        if (pageOpsInside.fetch_add(1) != 0)
            pageOverlaps++;
        pageOpsPlain++;
        {
            std::lock_guard<std::mutex> lock(pageCountLock);
            pageOpCounts[op]++;
        }
        // Spins while still counted as inside, which widens the window in which a second operation
        // can meet this one; 0 skips the wait.
        if (int us = pageOpWorkUs) {
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    }
    ~PageOp() { pageOpsInside.fetch_sub(1); }
};

constexpr char probeName[] = "probe";

}  // namespace

const Page probePage = recording_page<probeName>();

int recording_page_enter(const char* name, int arg)
{
    PageOp op("enter");
    record_call(std::string(name) + ".enter " + std::to_string(arg));
    return 0;
}

int recording_page_leave(const char* name)
{
    PageOp op("leave");
    record_call(std::string(name) + ".leave");
    return 0;
}

int recording_page_key(const char* name, int code, int value)
{
    PageOp op("key");
    record_call(std::string(name) + ".key " + std::to_string(code) + " " + std::to_string(value));
    return code == BTN_TR && value == 1 ? 1 : 0;
}

int recording_page_tick(const char* name)
{
    PageOp op("tick");
    record_call(std::string(name) + ".tick");
    return 0;
}

void double_page_op_work_us(int us)
{
    pageOpWorkUs = us;
}

int double_page_overlaps()
{
    return pageOverlaps;
}

int double_page_ops(const std::string& op)
{
    std::lock_guard<std::mutex> lock(pageCountLock);
    // operator[] inserts a 0 for an operation that has not run, so even this read changes the map
    // and needs the lock.
    return pageOpCounts[op];
}
