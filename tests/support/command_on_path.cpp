/*
 * Shadows a command by writing a small shell script into a new temporary directory and putting
 * that directory first on PATH. The destructor puts PATH back and deletes the directory. PATH
 * belongs to the whole process, so overlapping objects must be destroyed in reverse order of
 * creation.
 */
#include "support/command_on_path.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "platform/paths.h"
#include "platform/shell.h"

CommandOnPath::CommandOnPath(const std::string& name, const std::string& log)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/command-on-path-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp " + pattern);
    dir_ = pattern;
    std::string exe = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the script is written out
    // before anything can run it.
    std::ofstream(exe) << "#!/bin/sh\necho " << shell_quote(name) << " >> " << shell_quote(log) << "\n";
    chmod(exe.c_str(), 0755);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
}

CommandOnPath::~CommandOnPath()
{
    setenv("PATH", oldPath_.c_str(), 1);
    std::string cmd = "rm -rf " + shell_quote(dir_);
    if (std::system(cmd.c_str()) != 0) {
        // Left behind; nothing else to do in a destructor.
    }
}

std::string wait_for_file_text(const std::string& path, const std::string& want)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // At the deadline the text is returned as it stands, so the caller still has to compare
        // it.
        if (text.str() == want || std::chrono::steady_clock::now() > give_up)
            return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
