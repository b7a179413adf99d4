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
        // The same word in a command line built in place.
        ShellLine line;
        shell_line_start(&line, "printf '%s' ");
        shell_line_add_quoted(&line, w.c_str());
        shell_line_add(&line, " > ");
        shell_line_add_quoted(&line, out.c_str());
        ASSERT_EQ(run_shell(line), 0);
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

TEST_F(ShellTest, LineThatDoesNotFitRunsNothing)
{
    // Cut short, the line would still write the file: it must not run at all.
    std::string out = dir + "/ran";
    ShellLine line;
    shell_line_start(&line, "echo ran > ");
    shell_line_add_quoted(&line, out.c_str());
    shell_line_add(&line, " #");
    const std::string filler(sizeof line.text, 'x');
    shell_line_add(&line, filler.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_shell(line), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "command line too long\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    // A format that does not fit its words cuts the line too.
    shell_line_start(&line, "echo ran > ");
    shell_line_add_quoted(&line, out.c_str());
    shell_line_addf(&line, " #%s", filler.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_shell(line), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
