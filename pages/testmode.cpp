#include "pages/testmode.h"

#include <cerrno>
#include <cstring>
#include <linux/input-event-codes.h>
#include <memory>
#include <new>
#include <optional>

#include "graphics/draw.h"
#include "graphics/surface.h"
#include "platform/no_memory.h"
#include "platform/paths.h"

static std::optional<std::string> versionText[6];

// A row is one line of text across the screen: 256 characters of the
// built-in 10-pixel font are twice what a 1280-pixel screen shows, and a
// longer line is cut there. Six rows come from the first 16 KiB; a version
// file is a few short lines.
static constexpr size_t VERSION_LINE_CHARS = 256;
static constexpr size_t VERSION_HEAD_BYTES = 16 * 1024;
static uint8_t testmodeDirty = 0;

bool read_text_line(FILE* stream, std::string* line, size_t max_chars)
{
    int c = std::getc(stream);
    if (c == EOF)
        return false;
    line->clear();
    while (c != EOF && c != '\n') {
        if (line->size() < max_chars)
            line->push_back(static_cast<char>(c));
        c = std::getc(stream);
    }
    return true;
}

static void clear_rows()
{
    for (auto& row : versionText)
        row.reset();
}

namespace {
struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, CloseFile>;
}  // namespace

static void read_rows()
{
    // Only the head of the file is read, and the lines are taken from it: a
    // file without an end or without line feeds (a link to /dev/zero) costs
    // no more than a real one.
    std::unique_ptr<char[]> head(new char[VERSION_HEAD_BYTES]);
    SysPath path = sys_path(PATH_VERSION_FILE);
    FilePtr f(std::fopen(path.c_str(), "re"));
    if (!f) {
        std::printf("open file %s failed: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    const size_t n = std::fread(head.get(), 1, VERSION_HEAD_BYTES, f.get());
    f.reset();
    if (n == 0)
        return;
    FilePtr text(fmemopen(head.get(), n, "r"));
    if (!text)
        throw std::bad_alloc();
    std::string lines[6];
    int got = 0;
    while (got < 6 && read_text_line(text.get(), &lines[got], VERSION_LINE_CHARS))
        got++;
    text.reset();

    for (int i = 0; i < got && i < 5; i++)
        versionText[i] = std::move(lines[i]);
    if (got == 6) {
        // Only the space character separates words here, not a tab.
        const std::string& six = lines[5];
        size_t start = six.find_first_not_of(' ');
        if (start != std::string::npos)
            versionText[5] = six.substr(start, six.find(' ', start) - start);
    }
}

void read_version_file()
{
    clear_rows();
    // Memory can run out after the first five rows are stored, so a failed read clears them again
    // and the page shows no half-read text.
    if (!no_memory_guard("the version text", read_rows))
        clear_rows();
}

static int testmode_enter(int)
{
    std::puts("=====init testmode======");
    read_version_file();
    testmodeDirty = 1;
    return 0;
}

static int testmode_leave()
{
    clear_rows();
    return 0;
}

static int testmode_handle_key(int code, int value)
{
    return value == 1 && code == BTN_TR ? 1 : 0;
}

static int testmode_tick()
{
    if (testmodeDirty != 1)
        return 0;
    fill_screen(0xFF000000u);
    set_colour(255, 255, 255, 255);
    for (int i = 0; i < 6; i++)
        if (versionText[i] && !versionText[i]->empty())
            draw_text(versionText[i]->c_str(), -1, 270 + 30 * i, 1);
    testmodeDirty = 0;
    return 0;
}

const Page testmodePage = {"testmode", testmode_enter, testmode_leave, testmode_handle_key, testmode_tick};
