/*
 * Keeps one process-wide log of call lines and a table of hooks keyed by a line's first word, all
 * guarded by a single mutex. Recording appends a line and then runs the hook for its first word.
 * The readers copy, empty or filter the log under the same lock.
 */
#include "support/calls.h"

#include <map>
#include <mutex>

#include "platform/clock.h"

namespace {

std::mutex logLock;
Calls log;
bool withTime = false;
std::map<std::string, std::function<void()>> hooks;

std::string first_word(const std::string& line)
{
    return line.substr(0, line.find(' '));
}

std::string unstamped(const std::string& line)
{
    // Goes by the flag's present value, so the log should hold only lines written under it: with
    // stamps on, "12 fb_init" gives "fb_init".
    return withTime ? line.substr(line.find(' ') + 1) : line;
}

}  // namespace

void record_call(const std::string& line)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(logLock);
        log.push_back(withTime ? std::to_string(get_time_ms()) + " " + line : line);
        auto it = hooks.find(first_word(line));
        if (it != hooks.end())
            hook = it->second;
    }
    // Runs on a copy after the lock is released, since a hook that reads the log would otherwise
    // deadlock.
    if (hook)
        hook();
}

Calls calls_take()
{
    std::lock_guard<std::mutex> lock(logLock);
    Calls out;
    out.swap(log);
    return out;
}

Calls calls_peek()
{
    std::lock_guard<std::mutex> lock(logLock);
    return log;
}

void calls_clear()
{
    calls_take();
}

Calls calls_matching(const std::string& name)
{
    std::lock_guard<std::mutex> lock(logLock);
    Calls out;
    for (const std::string& line : log) {
        std::string body = unstamped(line);
        if (first_word(body) == name)
            out.push_back(body);
    }
    return out;
}

void calls_with_time(bool on)
{
    std::lock_guard<std::mutex> lock(logLock);
    withTime = on;
}

void double_on(const std::string& name, std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(logLock);
    if (fn)
        hooks[name] = std::move(fn);
    else
        hooks.erase(name);
}
