// The shell's command lines: every word that shell_quote() makes reaches the
// program as it was, through the real /bin/sh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/shell.h"
#include "support/files.h"

namespace {

class ShellTest : public testing::Test {
protected:
    TempDir tmp;
    const std::string dir = tmp.path();
};

TEST_F(ShellTest, QuotedWordsReachTheProgramByteForByte)
{
    const std::string words[] = {
        "plain/path-1.nes", "",          "-rf",       "a b",   "it's", "''",          "$HOME",    "`id`",    "a\\b",
        "x;y|z&",           "new\nline", "tab\there", "*?[a]", "~",    "caf\xc3\xa9", "\x7f\x01", "%s,=:@+",
    };
    std::string out = dir + "/out";
    for (const std::string& w : words) {
        SCOPED_TRACE(w);
        ASSERT_EQ(run_shell("printf '%s' " + shell_quote(w) + " > " + shell_quote(out)), 0);
        EXPECT_EQ(read_file(out), w);
    }
    // The console's usual command lines keep their look.
    EXPECT_EQ(shell_quote("/data/start.sh"), "/data/start.sh");
    EXPECT_EQ(shell_quote("-x"), "'-x'");
}

TEST_F(ShellTest, WordWithNulByteRunsNothing)
{
    // No program can be handed a NUL byte, and the command line ends at the
    // first one: the word must not reach the shell cut short, as "x" here.
    std::string word = dir + "/x";
    word += '\0';
    word += "y";
    EXPECT_NE(shell_quote(word), word);
    run_shell("echo ran > " + shell_quote(word));
    EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
}

}  // namespace
