// Files for the tests: a fresh directory that goes with its contents, the
// same made the root of every fixed path, and whole files written and read.
// Failures to make or write a file throw std::runtime_error naming the call
// and its errno text (a test that meets one fails with it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes; the working directory, when it lies inside, is moved
// to "/" first.
class TempDir {
public:
    explicit TempDir(const std::string& name = "launcher-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // `rel` under the directory: "a.png" and a fixed path ("/data/start.sh")
    // alike.
    std::string operator/(const std::string& rel) const;
    // Makes the directory `rel` under this one, with its parents.
    void mkdir(const std::string& rel) const;
    // Writes the file `rel` under this one (its directories made first).
    void write(const std::string& rel, std::string_view data, int mode = 0644) const;
    std::string read(const std::string& rel) const;
    // Leaves the directory in place, and says where on standard error, when
    // the running test has failed by the time the object goes.
    void keep_if_failed() { keepIfFailed_ = true; }

private:
    std::string path_;
    bool keepIfFailed_ = false;
};

// A TempDir that is the root of every fixed path (paths_set_root) while it
// lives: rooted("/data/start.sh") is root / "/data/start.sh".
class TempRoot : public TempDir {
public:
    explicit TempRoot(const std::string& name = "launcher-root");
    ~TempRoot();
};

// sys_path(fixed) and image_path(name) as strings, for building and
// comparing paths in tests.
std::string rooted(const char* fixed);
std::string rooted_image(const char* name);

// `data` as the whole of the file at `path`, its directories made first.
void write_file(const std::string& path, std::string_view data, int mode = 0644);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes, int mode = 0644);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
std::vector<uint8_t> read_bytes(const std::string& path);
