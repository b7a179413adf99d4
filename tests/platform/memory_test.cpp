// prefault_pages maps exactly the whole pages of the block, changes no byte
// of it, and leaves small blocks alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/memory.h"

namespace {

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

// Which pages of [p, p + pages * kPage) are resident.
std::vector<bool> resident(void* p, size_t pages)
{
    std::vector<unsigned char> v(pages);
    EXPECT_EQ(mincore(p, pages * kPage, v.data()), 0);
    std::vector<bool> r(pages);
    for (size_t i = 0; i < pages; i++)
        r[i] = v[i] & 1;
    return r;
}

struct Mapping {
    size_t bytes;
    char* p;
    explicit Mapping(size_t pages) : bytes(pages * kPage)
    {
        p = static_cast<char*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Mapping() { munmap(p, bytes); }
};

// A kernel (or an emulator) that takes the request without populating
// anything cannot show what the call does.
bool kernel_populates()
{
    Mapping m(4);
    madvise(m.p, m.bytes, 23 /* MADV_POPULATE_WRITE */);
    return resident(m.p, 4) == std::vector<bool>(4, true);
}

TEST(PrefaultPages, MapsTheWholePagesInsideTheBlockOnly)
{
    if (!kernel_populates())
        GTEST_SKIP() << "this kernel does not populate pages on request";
    const size_t pages = PREFAULT_MIN_BYTES / kPage + 4;
    Mapping m(pages);
    ASSERT_NE(m.p, MAP_FAILED);
    // The block starts half-way into page 0 and ends half-way into the last
    // page: those two are not wholly the block's and stay unmapped.
    prefault_pages(m.p + kPage / 2, m.bytes - kPage);
    std::vector<bool> want(pages, true);
    want.front() = want.back() = false;
    EXPECT_EQ(resident(m.p, pages), want);
    for (size_t i = 0; i < m.bytes; i += 997)
        ASSERT_EQ(m.p[i], 0) << "byte " << i;
}

TEST(PrefaultPages, KeepsWhatTheBlockHolds)
{
    const size_t pages = PREFAULT_MIN_BYTES / kPage + 1;
    Mapping m(pages);
    ASSERT_NE(m.p, MAP_FAILED);
    for (size_t i = 0; i < m.bytes; i += kPage)
        m.p[i] = char(i / kPage + 1);
    prefault_pages(m.p, m.bytes);
    for (size_t i = 0; i < m.bytes; i += kPage)
        ASSERT_EQ(m.p[i], char(i / kPage + 1)) << "page " << i / kPage;
}

// A block larger than one look at its pages, every third page written
// before: the holes are mapped, the written pages keep their bytes.
TEST(PrefaultPages, FillsTheHolesOfAPartlyResidentBlock)
{
    if (!kernel_populates())
        GTEST_SKIP() << "this kernel does not populate pages on request";
    const size_t pages = 1100;
    Mapping m(pages);
    ASSERT_NE(m.p, MAP_FAILED);
    for (size_t i = 0; i < pages; i += 3)
        m.p[i * kPage + 1] = char(i % 127 + 1);
    prefault_pages(m.p, m.bytes);
    EXPECT_EQ(resident(m.p, pages), std::vector<bool>(pages, true));
    for (size_t i = 0; i < pages; i++)
        ASSERT_EQ(m.p[i * kPage + 1], i % 3 ? 0 : char(i % 127 + 1)) << "page " << i;
}

// Pages already resident are left as they are. A private mapping of a file
// whose pages have been read maps the file's own pages; a write request on
// them would replace each by a private copy, which /proc/self/pagemap shows
// (bit 61: the page is a file's page).
TEST(PrefaultPages, LeavesResidentPagesAsTheyAre)
{
    // Where the request does nothing (an emulator, whose pagemap is also its
    // own rather than the program's), nothing is to be seen.
    if (!kernel_populates())
        GTEST_SKIP() << "this kernel does not populate pages on request";
    const size_t pages = PREFAULT_MIN_BYTES / kPage + 8;
    const int fd = memfd_create("prefault_test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<char> fill(pages * kPage, 'x');
    ASSERT_EQ(write(fd, fill.data(), fill.size()), ssize_t(fill.size()));
    char* p = static_cast<char*>(mmap(nullptr, fill.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    ASSERT_NE(p, MAP_FAILED);
    volatile char sum = 0;
    for (size_t i = 0; i < pages; i++)
        sum = char(sum + p[i * kPage]);  // each page mapped, read only
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(pagemap, 0);
    auto file_pages = [&] {
        size_t n = 0;
        for (size_t i = 0; i < pages; i++) {
            uint64_t entry = 0;
            const off_t at = off_t((uintptr_t(p) / kPage + i) * sizeof entry);
            EXPECT_EQ(pread(pagemap, &entry, sizeof entry, at), ssize_t(sizeof entry));
            n += (entry >> 63 & 1) && (entry >> 61 & 1);
        }
        return n;
    };
    ASSERT_EQ(file_pages(), pages) << "reading did not map the file's pages";
    prefault_pages(p, fill.size());
    EXPECT_EQ(file_pages(), pages);
    EXPECT_EQ(p[kPage * 3], 'x');
    close(pagemap);
    munmap(p, fill.size());
    close(fd);
}

TEST(PrefaultPages, LeavesSmallBlocksAlone)
{
    if (!kernel_populates())
        GTEST_SKIP() << "this kernel does not populate pages on request";
    const size_t pages = PREFAULT_MIN_BYTES / kPage - 1;
    Mapping m(pages);
    ASSERT_NE(m.p, MAP_FAILED);
    prefault_pages(m.p, m.bytes);
    EXPECT_EQ(resident(m.p, pages), std::vector<bool>(pages, false));
    prefault_pages(nullptr, PREFAULT_MIN_BYTES);  // nothing to map, no crash
}

}  // namespace
