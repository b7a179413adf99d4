#include "fuzz/fuzz_support.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "support/files.h"

FuzzFile::FuzzFile()
{
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) {
        std::fprintf(stderr, "fuzz: memfd_create: %s\n", std::strerror(errno));
        std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

void FuzzFile::set(const uint8_t* data, size_t size)
{
    if (ftruncate(fd_, 0) != 0 || (size > 0 && pwrite(fd_, data, size, 0) != ssize_t(size))) {
        std::fprintf(stderr, "fuzz: writing the input file: %s\n", std::strerror(errno));
        std::abort();
    }
    lseek(fd_, 0, SEEK_SET);
}

FuzzFile& fuzz_file()
{
    static FuzzFile file;
    return file;
}

const std::string& fuzz_scratch_dir()
{
    // Made at the first call; removed at exit.
    static TempDir scratch("launcher-fuzz");
    return scratch.path();
}
