#include "support/programs.h"

#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sstream>
#include <unistd.h>

std::vector<std::string> emulator_prefix()
{
    std::vector<std::string> words;
    if (const char* e = std::getenv("LAUNCHER_EMULATOR")) {
        std::istringstream in(e);
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    return words;
}

pid_t start_program(std::vector<std::string> argv, const std::string& outPath, const std::string& errPath, int input,
                    const std::vector<std::string>& env)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = errPath == outPath ? o : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input >= 0)
        dup2(input, 0);
    dup2(o, 1);
    dup2(e, 2);
    // The launcher starts with standard input, output and error only,
    // as on the console, not with what the test runner holds open.
    // Marked rather than closed: under user-mode emulation some of them
    // are the emulator's own, which it uses until the exec.
    close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    for (const std::string& v : env) {
        size_t eq = v.find('=');
        setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
}
