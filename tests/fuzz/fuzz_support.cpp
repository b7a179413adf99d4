/*
 * Makes what the harnesses share on first use and keeps it for the life of the process. One memory
 * file is rewritten in place for each input, so its path stays valid, and one scratch directory is
 * removed at exit. A failure to make or fill either aborts the run.
 */
#include "fuzz/fuzz_support.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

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
    // Emptying the file first drops the tail of a longer earlier input.
    if (ftruncate(fd_, 0) != 0 || (size > 0 && pwrite(fd_, data, size, 0) != ssize_t(size))) {
        std::fprintf(stderr, "fuzz: writing the input file: %s\n", std::strerror(errno));
        std::abort();
    }
    // pwrite does not move the offset, so a reader of fd() needs it put back.
    lseek(fd_, 0, SEEK_SET);
}

FuzzFile& fuzz_file()
{
    static FuzzFile file;
    return file;
}

namespace {

std::string scratch;

void remove_scratch()
{
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

}  // namespace

const std::string& fuzz_scratch_dir()
{
    if (scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/launcher-fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "fuzz: mkdtemp %s: %s\n", tmpl.c_str(), std::strerror(errno));
            std::abort();
        }
        scratch = tmpl;
        std::atexit(remove_scratch);
    }
    return scratch;
}
