// A stand-in for a command that the launcher runs through the shell by its
// bare name ("sync &"): an executable of that name in a fresh directory put
// first on PATH for the object's life, which appends its own name and a line
// break to a log file.
#pragma once

#include <string>

class CommandOnPath {
public:
    CommandOnPath(const std::string& name, const std::string& log);
    ~CommandOnPath();
    CommandOnPath(const CommandOnPath&) = delete;
    CommandOnPath& operator=(const CommandOnPath&) = delete;

private:
    std::string dir_;
    std::string oldPath_;
};

// The text of `path` once it is `want`, or what it holds after 30 s: a
// command run in the background writes when it gets to it.
std::string wait_for_file_text(const std::string& path, const std::string& want);
