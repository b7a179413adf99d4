// The system shell: the launcher's command lines, their quoting, and the
// commands it runs itself.
//
// Nothing here throws except shell_quote() and shell_path(), which build
// strings; the ShellLine functions, run_shell() and drop_caches() never do.
#pragma once

#include <cstddef>
#include <string>

#include "platform/paths.h"

// `s` as one shell word that the shell passes on byte for byte: wrapped in
// single quotes, each single quote written as '\''. A string made only of
// letters, digits and "/._-+,=:@%" (and not starting with '-') is returned as it
// stands, so that the console's command lines keep their usual look.
// A NUL byte cannot reach a program at all: a string holding one is quoted,
// so that the command line, which ends at the NUL, ends inside the quotes and
// the shell refuses it rather than running the word cut short.
std::string shell_quote(const std::string& s);

// sys_path(fixed) quoted for the shell with shell_quote().
std::string shell_path(const char* fixed);

// A command line of the launcher's own (fixed paths, numbers and words of its
// own) built in place, without allocation. Its room holds two fixed paths
// under any root that paths_set_root() accepts, quoted as shell_quote()
// quotes them, and the words between them. A line that does not fit all the
// same (words too long) is marked cut and is not run.
struct ShellLine {
    char text[8 * PATH_MAX + 256];
    size_t length;
    bool cut;
};

// Starts `line` with `words`, taken as they stand.
void shell_line_start(ShellLine* line, const char* words);
void shell_line_add(ShellLine* line, const char* words);
// `word` as one shell word (shell_quote()).
void shell_line_add_quoted(ShellLine* line, const char* word);
// sys_path(fixed), as one shell word.
void shell_line_add_path(ShellLine* line, const char* fixed);
// printf `format` with its arguments, taken as it stands.
void shell_line_addf(ShellLine* line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Runs a command line through the system shell and waits for it; the status
// is returned but the launcher ignores it everywhere.
int run_shell(const char* command);
int run_shell(const std::string& command);
// Runs `line` as run_shell(); a line that was cut is not run, and -1 is
// returned with the line "command line too long" on standard output.
int run_shell(const ShellLine& line);

// Frees the kernel's page caches: "echo 3 > /proc/sys/vm/drop_caches" (the
// file under the root in the PC build) through the shell, waited for.
int drop_caches();
