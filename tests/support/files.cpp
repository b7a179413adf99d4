#include "support/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    // Reads errno, so it has to be called straight after the call that failed.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TempDir::TempDir(const std::string& name)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        fail("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    if (keepIfFailed_ && ::testing::Test::HasFailure()) {
        std::fprintf(stderr, "the failed test's files are kept in %s\n", path_.c_str());
        return;
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // The slash added to both sides keeps a sibling from matching: for /tmp/a, /tmp/a itself
    // counts as inside but /tmp/ab does not.
    if (!ec && (cwd.string() + "/").rfind(path_ + "/", 0) == 0 && chdir("/") != 0)
        ADD_FAILURE() << "chdir /: " << std::strerror(errno);
    // The error_code form keeps the destructor from throwing; a failure is reported to the test
    // instead.
    fs::remove_all(path_, ec);
    if (ec)
        ADD_FAILURE() << "remove " << path_ << ": " << ec.message();
}

std::string TempDir::operator/(const std::string& rel) const
{
    // Joined as strings because fs::path's own operator/ would drop path_ when rel is absolute.
    return rel.empty() || rel[0] != '/' ? path_ + "/" + rel : path_ + rel;
}

void TempDir::mkdir(const std::string& rel) const
{
    std::error_code ec;
    fs::create_directories(*this / rel, ec);
    if (ec)
        throw std::runtime_error("mkdir " + (*this / rel) + ": " + ec.message());
}

void TempDir::write(const std::string& rel, std::string_view data, int mode) const
{
    write_file(*this / rel, data, mode);
}

std::string TempDir::read(const std::string& rel) const
{
    return read_file(*this / rel);
}

TempRoot::TempRoot(const std::string& name) : TempDir(name)
{
    paths_set_root(path());
}

TempRoot::~TempRoot()
{
    paths_set_root("");
}

std::string rooted(const char* fixed)
{
    return sys_path(fixed).c_str();
}

std::string rooted_image(const char* name)
{
    return image_path("%s", name).c_str();
}

void write_file(const std::string& path, std::string_view data, int mode)
{
    std::error_code ec;
    fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent to make. An error here is not checked, as the open below then
    // fails.
    if (!parent.empty())
        fs::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        fail("open " + path);
    out.write(data.data(), std::streamsize(data.size()));
    // Closing flushes the buffer, so a late write error shows in the check that follows.
    out.close();
    if (!out)
        fail("write " + path);
    // Set explicitly, as the umask limits the mode of a new file and an existing one keeps its old
    // mode.
    if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        fail("chmod " + path);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes, int mode)
{
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::string text = read_file(path);
    return {text.begin(), text.end()};
}
