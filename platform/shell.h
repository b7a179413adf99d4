// The system shell: the launcher's command lines, their quoting, and the
// commands it runs itself.
//
// Nothing here throws except shell_quote() and shell_path(), which build
// strings; run_shell() and drop_caches() never do.
#pragma once

#include <string>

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

// Runs a command line through the system shell and waits for it; the status
// is returned but the launcher ignores it everywhere.
int run_shell(const std::string& command);

// Frees the kernel's page caches: "echo 3 > /proc/sys/vm/drop_caches" (the
// file under the root in the PC build) through the shell, waited for. When
// the command line cannot be built for want of memory, nothing runs and -1
// is returned.
int drop_caches();
