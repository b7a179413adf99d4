#include "support/command_on_path.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/shell.h"

CommandOnPath::CommandOnPath(const std::string& name, const std::string& log)
{
    dir_.write(name, "#!/bin/sh\necho " + shell_quote(name) + " >> " + shell_quote(log) + "\n", 0755);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
}

CommandOnPath::~CommandOnPath()
{
    setenv("PATH", oldPath_.c_str(), 1);
}

std::string wait_for_file_text(const std::string& path, const std::string& want)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::string text = read_file(path);
        if (text == want || std::chrono::steady_clock::now() > give_up)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
