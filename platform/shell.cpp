/*
 * Turns words and fixed paths into shell command lines and runs them. One quoting routine feeds
 * both the string builders and the in-place ShellLine, whose text grows piece by piece after
 * shell_line_start(). Whatever does not fit sets the line's cut flag, which stays set until the
 * next start and makes run_shell() refuse the line.
 */
#include "platform/shell.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/paths.h"

static bool shell_safe(std::string_view s)
{
    // An empty word needs its quotes, or it would vanish from the command line.
    if (s.empty() || s[0] == '-')
        return false;
    for (unsigned char c : s) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr would find the list's own terminator for a NUL byte.
        if (!alnum && (c == '\0' || !std::strchr("/._-+,=:@%", c)))
            return false;
    }
    return true;
}

// Hands `s` quoted as one shell word to put(), piece by piece.
template <typename Put>
static void quote_word(std::string_view s, Put put)
{
    if (shell_safe(s)) {
        put(s);
        return;
    }
    put("'");
    // Each turn copies the text up to the next single quote, then closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. Without a further quote, substr()
    // stops at the end of the word.
    for (size_t at = 0; at < s.size();) {
        size_t quote = s.find('\'', at);
        put(s.substr(at, quote - at));
        if (quote == std::string_view::npos)
            break;
        put("'\\''");
        at = quote + 1;
    }
    put("'");
}

std::string shell_quote(const std::string& s)
{
    std::string out;
    quote_word(s, [&out](std::string_view piece) { out += piece; });
    return out;
}

std::string shell_path(const char* fixed)
{
    return shell_quote(sys_path(fixed).c_str());
}

static void line_put(ShellLine* line, char c)
{
    // One byte is kept for the terminator, so the text is a valid C string after each character,
    // even when cut.
    if (line->length + 1 >= sizeof line->text) {
        line->cut = true;
        return;
    }
    line->text[line->length++] = c;
    line->text[line->length] = '\0';
}

static void line_put(ShellLine* line, std::string_view s)
{
    for (char c : s)
        line_put(line, c);
}

void shell_line_start(ShellLine* line, const char* words)
{
    line->text[0] = '\0';
    line->length = 0;
    line->cut = false;
    line_put(line, words);
}

void shell_line_add(ShellLine* line, const char* words)
{
    line_put(line, words);
}

void shell_line_add_quoted(ShellLine* line, const char* word)
{
    quote_word(word, [line](std::string_view piece) { line_put(line, piece); });
}

void shell_line_add_path(ShellLine* line, const char* fixed)
{
    SysPath path = sys_path(fixed);
    // An empty path means that it did not fit; quoted, it would become '' and the command would
    // run with an empty argument.
    if (!path.text[0]) {
        line->cut = true;
        return;
    }
    shell_line_add_quoted(line, path.c_str());
}

void shell_line_addf(ShellLine* line, const char* format, ...)
{
    char words[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(words, sizeof words, format, args);
    va_end(args);
    // At most 255 characters fit; a longer result adds nothing to the line.
    if (length < 0 || size_t(length) >= sizeof words) {
        line->cut = true;
        return;
    }
    line_put(line, words);
}

int run_shell(const char* command)
{
    return std::system(command);
}

int run_shell(const std::string& command)
{
    return run_shell(command.c_str());
}

int run_shell(const ShellLine& line)
{
    if (line.cut) {
        std::puts("command line too long");
        return -1;
    }
    return run_shell(line.text);
}

int drop_caches()
{
    ShellLine line;
    shell_line_start(&line, "echo 3 > ");
    shell_line_add_path(&line, PATH_DROP_CACHES);
    return run_shell(line);
}
