// The precondition of WAV_ReadHeader is checked in release builds too.
#undef NDEBUG

#include "audio/wav_parser.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

// Reads exactly `size` bytes unless the file ends or fails first; a pipe may
// hand over fewer bytes per read than a regular file.
static bool read_exact(int fd, void* buf, size_t size)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

int WAV_ReadHeader(int fd, WavContainer* container)
{
    assert(fd >= 0 && container != nullptr);

    auto* bytes = reinterpret_cast<unsigned char*>(container);
    // RIFF header, then the format chunk's header and body, then the data
    // chunk's header.
    if (!read_exact(fd, bytes, 12) || !read_exact(fd, bytes + 12, 24) || !read_exact(fd, bytes + 36, 8)) {
        fputs("Error WAV_ReadHeader\n", stderr);
        return -1;
    }
    return WAV_CheckHeader(container);
}

int WAV_CheckHeader(const WavContainer* container)
{
    const WavContainer& c = *container;
    if (c.file_magic == wav_fourcc("RIFF") && c.file_type == wav_fourcc("WAVE") && c.fmt_magic == wav_fourcc("fmt ") &&
        c.fmt_size == 16 && (c.fmt_channels == 1 || c.fmt_channels == 2) && c.chunk_type == wav_fourcc("data"))
        return 0;
    fputs("non standard wav file.\n", stderr);
    return -1;
}
