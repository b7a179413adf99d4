// What the audio tests share beyond the kit's WAV and file helpers: the
// standard error of the code under test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/files.h"
#include "support/wav.h"

// Everything written to standard error between construction and take().
class StderrCapture {
public:
    StderrCapture()
    {
        fflush(stderr);
        char name[] = "/tmp/audio-stderr-XXXXXX";
        fd_ = mkstemp(name);
        unlink(name);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture()
    {
        restore();
        if (fd_ >= 0)
            close(fd_);
    }
    std::string take()
    {
        restore();
        std::string out;
        lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
        return out;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};
