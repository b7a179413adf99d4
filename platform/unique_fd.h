// UniqueFd: the one holder of an open file descriptor inside a function. It
// closes the descriptor when it goes out of scope (a negative value holds
// nothing); it can be moved, never copied. close() errors are ignored, as
// every clean-up of the launcher's ignores them.
#pragma once

#include <unistd.h>

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes what is held and holds `fd` instead.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0 && fd_ != fd)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
