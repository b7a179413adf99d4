// docs/pc-build.md is the one description of launcher-sim's command line,
// window keys, script commands and topology file: each of its sections must
// say what the program does, both ways where the program has a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/fake_kms.h"
#include "sim/options.h"
#include "sim/script.h"
#include "sim/window_keys.h"

namespace {

// Holds the manual page docs/pc-build.md and the program's own tables against each other. The
// helpers cut the page down step by step: the whole text, the lines of one section, the cells of
// its table, the code spans in a cell, and at last concrete command lines made from a syntax. The
// tests feed those lines to the real parsers and compare the texts with the tables for script
// commands, options, window keys and the display topology. Comparisons run from page to program
// and back, so an entry added or dropped on one side alone makes a test fail.
std::string read_page()
{
    // Without the variable the page is looked for below the current directory. A page that cannot
    // be opened gives an empty string and no error here; the tests then fail on the entries they
    // miss.
    const char* dir = std::getenv("LAUNCHER_SOURCE_DIR");
    std::ifstream in(std::string(dir ? dir : ".") + "/docs/pc-build.md");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of section `name` ("## name") of the page.
std::vector<std::string> section(const std::string& name)
{
    // Read once per process, at the first call; all later calls cut their section out of the same
    // text.
    static const std::string page = read_page();
    std::vector<std::string> out;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // A line that begins with "#" ends the section, whatever its level, so lines below a "###"
        // heading inside it are not returned. The heading must equal "## " and the name exactly; a
        // trailing blank would leave the result empty.
        if (line.rfind("#", 0) == 0) {
            inside = line == "## " + name;
            continue;
        }
        if (inside)
            out.push_back(line);
    }
    return out;
}

// The cells of a section's table rows (header and rule left out), with "\|"
// read as "|".
std::vector<std::vector<std::string>> table(const std::string& name)
{
    std::vector<std::vector<std::string>> rows;
    // Set once per section, not per table: in a section with two tables the header of the second
    // would come back as a data row.
    bool header = true;
    for (std::string line : section(name)) {
        if (line.rfind("|", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::string cell;
        // Starts behind the leading "|" and stores a cell when its closing "|" comes, so a row
        // must end in "|" or its last cell is lost. The row "| a \| b | c |" gives the cells "a |
        // b" and "c".
        for (size_t i = 1; i < line.size(); i++) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += '|';
                i++;
            } else if (line[i] == '|') {
                // Trims the blanks on both sides. A cell needs at least one character that is not
                // a blank: with none, find_first_not_of returns npos and substr throws.
                cells.push_back(cell.substr(cell.find_first_not_of(' ')));
                cells.back().erase(cells.back().find_last_not_of(' ') + 1);
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        // The first row is the header, and a row containing "---" counts as the rule below it. A
        // data row must therefore not contain three dashes in a row, or it is passed over.
        if (header || line.find("---") != std::string::npos) {
            header = false;
            continue;
        }
        rows.push_back(cells);
    }
    return rows;
}

// Returns the texts between pairs of backticks, from left to right and without the backticks: "`a`
// or `b`" gives "a" and "b". Text without a pair gives an empty vector, so callers must know there
// is a span before they take element 0.
std::vector<std::string> code_spans(const std::string& text)
{
    std::vector<std::string> out;
    std::regex code("`([^`]*)`");
    for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// Gives one piece more than there are separators, so the result is never empty: "on|off" at "|"
// gives "on" and "off", and an empty text gives one empty piece. The separator must not be empty,
// since the search would then stay at the same place forever.
std::vector<std::string> split(const std::string& text, const std::string& by)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t next; (next = text.find(by, at)) != std::string::npos; at = next + by.size())
        out.push_back(text.substr(at, next - at));
    out.push_back(text.substr(at));
    return out;
}

// Works on its own copy of the text. Page text loses its code marks this way before it is compared
// with the help texts of the program's tables.
std::string without_backticks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    return text;
}

// rfind with position 0 tries the start of the text and nothing beyond it. An empty start matches
// any text.
bool starts_with(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

// Every line a syntax stands for: with and without each [optional] word,
// each alternative of a|b, sample values for the placeholders.
std::vector<std::string> expand(const std::string& syntax)
{
    // Each value has to be one the script parser accepts in its place: DEV must lie in the device
    // range and DIR must be a card directory name the parser takes. A new placeholder on the page
    // needs an entry here.
    static const std::map<std::string, std::string> samples = {
        {"CODE", "BTN_TR"},           {"VALUE", "1"}, {"DEV", "2"},      {"TYPE", "1"}, {"N", "3"}, {"DIR", ".card"},
        {"HEADER", "add@/devices/x"}, {"MS", "10"},   {"FILE", "x.png"},
    };
    // Begins with one empty line so that the first word has something to extend. For "tap CODE
    // [DEV]" the set grows from "tap" to "tap BTN_TR" and ends as "tap BTN_TR" and "tap BTN_TR 2".
    std::vector<std::string> lines{""};
    std::istringstream in(syntax);
    for (std::string word; in >> word;) {
        // Words are cut at blanks, so an optional part must be a single word; "[A B]" would arrive
        // as "[A" and "B]" and neither would count as optional.
        bool optional = word.front() == '[' && word.back() == ']';
        if (optional)
            word = word.substr(1, word.size() - 2);
        std::vector<std::string> choices;
        for (const std::string& alt : split(word, "|")) {
            auto sample = samples.find(alt);
            // A word made of capitals alone is a placeholder; anything else, such as "fail-setup",
            // is taken literally. The check below is an EXPECT because ASSERT returns without a
            // value and cannot stand in a function that returns one.
            bool placeholder = std::all_of(alt.begin(), alt.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            EXPECT_TRUE(!placeholder || sample != samples.end()) << "no sample for " << alt;
            choices.push_back(placeholder && sample != samples.end() ? sample->second : alt);
        }
        std::vector<std::string> next;
        for (const std::string& l : lines) {
            // The line without the optional word is kept beside those with it, so one optional
            // word with two alternatives turns each line into three.
            if (optional)
                next.push_back(l);
            for (const std::string& c : choices)
                next.push_back(l.empty() ? c : l + " " + c);
        }
        lines = next;
    }
    return lines;
}

// Parses the expanded lines of the page and notes which kinds come out, then walks the enum to
// find kinds that never did. The walk relies on Skip standing before the real commands and Quit
// after them; a kind added behind Quit would not be looked for.
TEST(SimDocs, ScriptCommandsAreTheParsersBothWays)
{
    std::set<int> kinds;
    for (const auto& row : table("Script commands")) {
        // Without a code span the loop below would run zero times and the row would pass
        // unchecked.
        ASSERT_FALSE(code_spans(row[0]).empty()) << row[0];
        for (const std::string& syntax : code_spans(row[0]))
            for (const std::string& line : expand(syntax)) {
                SimCommand c;
                std::string error;
                EXPECT_TRUE(parse_script_line(line, &c, &error)) << line << ": " << error;
                // The parser also returns true for blank lines and comments, with the kind Skip; a
                // documented command must yield more than that.
                EXPECT_NE(c.kind, SimCommandKind::Skip) << line;
                kinds.insert(static_cast<int>(c.kind));
            }
    }
    // Every kind of command the parser makes (Quit is the last) is on the page.
    for (int k = static_cast<int>(SimCommandKind::Skip) + 1; k <= static_cast<int>(SimCommandKind::Quit); k++)
        EXPECT_TRUE(kinds.count(k)) << "command kind " << k << " is not on the page";
}

TEST(SimDocs, ScriptCommandTableIsThePagesRows)
{
    // Each syntax on the page is one row of the parser's table, whose help
    // text is how the page's entry begins; each row of the table is on the page.
    std::map<std::string, std::string> page;
    // A first cell may hold several syntaxes; all of them then share the text of the second cell.
    for (const auto& row : table("Script commands"))
        for (const std::string& syntax : code_spans(row[0]))
            page[syntax] = without_backticks(row[1]);
    std::set<std::string> rows;
    for (size_t i = 0; i < simScriptCommandCount; i++) {
        std::string syntax = sim_script_command_syntax(simScriptCommands[i]);
        rows.insert(syntax);
        auto entry = page.find(syntax);
        // Has to stop the test, as the entry is dereferenced next.
        ASSERT_NE(entry, page.end()) << syntax << " is not on the page";
        // The page may say more than the help text, but must begin with it word for word.
        EXPECT_TRUE(starts_with(entry->second, simScriptCommands[i].help))
            << syntax << ": the page says \"" << entry->second << "\", the table \"" << simScriptCommands[i].help
            << "\"";
    }
    for (const auto& [syntax, text] : page)
        EXPECT_TRUE(rows.count(syntax)) << syntax << " is on the page but not in the table";
}

// Rebuilds each list item of the page as a pair of syntax and text and compares the pairs with
// simOptions, first from table to page, then from page to table.
TEST(SimDocs, OptionTableIsThePagesList)
{
    // The list of the section: "- `--name ARG` ...: text".
    std::map<std::string, std::string> page;
    std::vector<std::string> lines = section("Command line");
    for (size_t i = 0; i < lines.size(); i++) {
        if (!starts_with(lines[i], "- `--"))
            continue;
        std::string entry = lines[i].substr(2);
        // Joins wrapped lines, which are indented by two blanks: "`--name ARG`: some" followed by
        // "  text" becomes "`--name ARG`: some text". A blank line or the next item ends the
        // entry.
        for (size_t k = i + 1; k < lines.size() && starts_with(lines[k], "  "); k++)
            entry += " " + lines[k].substr(lines[k].find_first_not_of(' '));
        std::string syntax = code_spans(entry)[0];
        // The first colon followed by a blank parts syntax from text, so a remark between the two
        // must not contain one.
        size_t colon = entry.find(": ");
        ASSERT_NE(colon, std::string::npos) << entry;
        page[syntax] = without_backticks(entry.substr(colon + 2));
    }
    std::set<std::string> rows;
    for (size_t i = 0; i < simOptionCount; i++) {
        const SimOption& o = simOptions[i];
        // An option that takes no value has a null argument, and its syntax is the bare name.
        std::string syntax = std::string(o.name) + (o.argument ? std::string(" ") + o.argument : "");
        rows.insert(syntax);
        auto entry = page.find(syntax);
        ASSERT_NE(entry, page.end()) << syntax << " is not on the page";
        EXPECT_TRUE(starts_with(entry->second, o.help))
            << syntax << ": the page says \"" << entry->second << "\", the table \"" << o.help << "\"";
    }
    for (const auto& [syntax, text] : page)
        EXPECT_TRUE(rows.count(syntax)) << syntax << " is on the page but not in the table";
}

// Flattens the page's grouped rows into pairs of key and action, and does the same with
// simWindowKeys. The pad names shown in the legend are collected and compared as a second list.
TEST(SimDocs, WindowKeysAreTheWindowsBothWays)
{
    std::vector<std::pair<std::string, std::string>> page, labels;
    for (const auto& row : table("Window keys")) {
        // Groups and actions belong together by position. Keys "a, b / c" with actions "`X` / `Y`"
        // give the pairs (a, X), (b, X) and (c, Y), hence the check for equal counts.
        std::vector<std::string> groups = split(row[0], " / ");
        std::vector<std::string> actions = split(row[1], " / ");
        ASSERT_EQ(groups.size(), actions.size()) << row[0];
        for (size_t i = 0; i < groups.size(); i++) {
            ASSERT_FALSE(code_spans(actions[i]).empty()) << actions[i];
            for (const std::string& key : split(groups[i], ", ")) {
                page.push_back({key, code_spans(actions[i])[0]});
                // "(pad A" after the code: the pad's name of the key, which
                // the window's legend gives (the first key of a group).
                std::smatch m;
                // Captures the name after the code: "`BTN_SOUTH` (pad A)" gives "A". An action
                // without such a note adds no label.
                std::regex named("^`[^`]*` \\(pad ([A-Z0-9]+)");
                if (key == split(groups[i], ", ")[0] && std::regex_search(actions[i], m, named))
                    labels.push_back({key, m[1]});
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> window, windowLabels;
    for (size_t i = 0; i < simWindowKeyCount; i++) {
        const char* action = simWindowKeys[i].action;
        window.push_back({simWindowKeys[i].key, action});
        if (simWindowKeys[i].label) {
            windowLabels.push_back({simWindowKeys[i].key, simWindowKeys[i].label});
            EXPECT_NE(sim_window_key_legend().find(std::string(simWindowKeys[i].label) + ": " + simWindowKeys[i].key),
                      std::string::npos)
                << sim_window_key_legend();
        }
        SimCommand c;
        std::string error;
        // An action is a pad key, the word "snapshot" or a script line. "snapshot" is left out of
        // the parsing because the script command of that name needs a file and would be refused
        // without one.
        if (sim_window_key_is_gamepad(action)) {
            EXPECT_GE(parse_key_code(action), 0) << action;
        } else if (std::string(action) != "snapshot") {
            EXPECT_TRUE(parse_script_line(action, &c, &error)) << action << ": " << error;
        }
    }
    // Page and table may list the keys in different orders, so both are sorted. Vectors rather
    // than sets keep duplicates, and a key listed twice on one side shows as a difference.
    std::sort(page.begin(), page.end());
    std::sort(window.begin(), window.end());
    EXPECT_EQ(page, window);
    std::sort(labels.begin(), labels.end());
    std::sort(windowLabels.begin(), windowLabels.end());
    EXPECT_EQ(labels, windowLabels);
}

// Takes two indented blocks from the section: the first is the grammar, the one after "default:"
// is a complete topology. The grammar is compared as text and also parsed; the default is parsed
// and compared with the built-in one.
TEST(SimDocs, TopologyFileIsTheDevicesText)
{
    std::vector<std::string> lines = section("Topology file");
    // Each line of the grammar, without its optional words, is a topology.
    auto grammar = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("    ", 0) == 0; });
    ASSERT_NE(grammar, lines.end());
    // And the grammar is the parser's table, line by line, notes and all.
    std::vector<std::string> page;
    for (auto it = grammar; it != lines.end() && it->rfind("    ", 0) == 0; ++it) {
        // Reading word by word reduces runs of blanks to one, so the alignment of columns on the
        // page does not matter.
        std::istringstream in(*it);
        std::string line;
        for (std::string word; in >> word;)
            line += (line.empty() ? "" : " ") + word;
        page.push_back(line);
    }
    EXPECT_EQ(page, fake_kms_topology_syntax());
    for (auto it = grammar; it != lines.end() && it->rfind("    ", 0) == 0; ++it) {
        // Turns a grammar line into a real one: the note from "(" on is cut off, optional words
        // are dropped, the first alternative is taken, and ID and N become 7. So "a|b ID [c]
        // (note)" is parsed as "a 7 ". Each line is parsed alone, as a topology of one line.
        std::istringstream in(it->substr(0, it->find('(')));
        std::string text;
        for (std::string word; in >> word;) {
            if (word.front() == '[')
                continue;
            word = split(word, "|")[0];
            text += (word == "ID" || word == "N" ? "7" : word) + " ";
        }
        FakeKmsTopology t;
        std::string error;
        EXPECT_TRUE(fake_kms_parse_topology(text, &t, &error)) << text << ": " << error;
    }
    // The default it shows is the device's own.
    auto said = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("default:") != std::string::npos; });
    ASSERT_NE(said, lines.end());
    std::string text;
    // Takes the indented lines up to the end of the section, so the default must be the last
    // indented block there.
    for (auto it = said + 1; it != lines.end(); ++it)
        if (it->rfind("    ", 0) == 0)
            text += *it + "\n";
    FakeKmsTopology shown, own = fake_kms_default_topology();
    std::string error;
    ASSERT_TRUE(fake_kms_parse_topology(text, &shown, &error)) << error;
    EXPECT_EQ(shown.pitch_align, own.pitch_align);
    // Equal sizes are asserted first because the loops below use one index for both sides. Fields
    // are compared one by one, so a field added to the topology needs its own line here.
    ASSERT_EQ(shown.crtcs.size(), own.crtcs.size());
    ASSERT_EQ(shown.encoders.size(), own.encoders.size());
    ASSERT_EQ(shown.connectors.size(), own.connectors.size());
    ASSERT_EQ(shown.planes.size(), own.planes.size());
    for (size_t i = 0; i < own.crtcs.size(); i++)
        EXPECT_EQ(shown.crtcs[i].id, own.crtcs[i].id);
    for (size_t i = 0; i < own.encoders.size(); i++) {
        EXPECT_EQ(shown.encoders[i].id, own.encoders[i].id);
        EXPECT_EQ(shown.encoders[i].crtc_id, own.encoders[i].crtc_id);
        EXPECT_EQ(shown.encoders[i].possible_crtcs, own.encoders[i].possible_crtcs);
    }
    for (size_t i = 0; i < own.connectors.size(); i++) {
        EXPECT_EQ(shown.connectors[i].id, own.connectors[i].id);
        EXPECT_EQ(shown.connectors[i].connected, own.connectors[i].connected);
        EXPECT_EQ(shown.connectors[i].encoder_id, own.connectors[i].encoder_id);
        ASSERT_EQ(shown.connectors[i].modes.size(), own.connectors[i].modes.size());
        for (size_t m = 0; m < own.connectors[i].modes.size(); m++) {
            EXPECT_EQ(shown.connectors[i].modes[m].hdisplay, own.connectors[i].modes[m].hdisplay);
            EXPECT_EQ(shown.connectors[i].modes[m].vdisplay, own.connectors[i].modes[m].vdisplay);
            EXPECT_EQ(shown.connectors[i].modes[m].vrefresh, own.connectors[i].modes[m].vrefresh);
        }
    }
    for (size_t i = 0; i < own.planes.size(); i++) {
        EXPECT_EQ(shown.planes[i].id, own.planes[i].id);
        EXPECT_EQ(shown.planes[i].type, own.planes[i].type);
        EXPECT_EQ(shown.planes[i].possible_crtcs, own.planes[i].possible_crtcs);
    }
}

TEST(SimDocs, CommandLineIsTheParsersAndTheHelpIsThePage)
{
    // Every option of the synopsis and of the list parses as the page shows it.
    std::vector<std::string> lines = section("Command line");
    std::string synopsis;
    for (const std::string& l : lines)
        if (l.rfind("    ", 0) == 0)
            synopsis += l + " ";
    // Group 1 is the option, group 2 its placeholder in capitals, if any; whatever follows up to
    // "]" is skipped. "[--headless]" leaves group 2 unmatched, and "[--script FILE]" gives FILE.
    std::regex option(R"(\[(--[a-z-]+)(?: ([A-Z]+)[^\]]*)?\])");
    std::map<std::string, std::string> samples = {{"DIR", "/tmp"}, {"FILE", "x"}, {"N", "2"}, {"MS", "100"}};
    int seen = 0;
    for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), option), end; it != end; ++it, seen++) {
        std::vector<std::string> words = {"launcher-sim", (*it)[1]};
        // A placeholder without a sample gets "x", which is enough for free text but not for an
        // option that wants a number.
        if ((*it)[2].matched)
            words.push_back(samples.count((*it)[2]) ? samples[(*it)[2]] : "x");
        // Holds pointers into the strings of words, so words must be complete before this and stay
        // unchanged until the parser has returned.
        std::vector<const char*> argv;
        for (const auto& w : words)
            argv.push_back(w.c_str());
        SimOptions o;
        std::string error;
        EXPECT_TRUE(parse_sim_options(static_cast<int>(argv.size()), argv.data(), &o, &error))
            << words[1] << ": " << error;
    }
    // Keeps the test from passing with nothing checked when the synopsis no longer fits the
    // expression.
    EXPECT_GT(seen, 0);
    const char* help[] = {"launcher-sim", "--help"};
    SimOptions o;
    std::string error;
    EXPECT_TRUE(parse_sim_options(2, help, &o, &error) && o.help);

    // --help is made from the page: each section and each row of its tables.
    std::string usage = sim_usage();
    for (const char* name : {"Command line", "Window keys", "Script commands", "Topology file"}) {
        EXPECT_NE(usage.find(std::string(name) + ":"), std::string::npos) << name;
        // A section without a table gives no rows, and then its heading alone is checked. The
        // cells have "\|" already turned into "|", the form looked for in the usage text.
        for (const auto& row : table(name)) {
            std::string first = row[0];
            first.erase(std::remove(first.begin(), first.end(), '`'), first.end());
            EXPECT_NE(usage.find(first), std::string::npos) << first;
        }
    }
}

}  // namespace
