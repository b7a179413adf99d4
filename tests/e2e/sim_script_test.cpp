// The control script and the command line of launcher-sim.
#include <gtest/gtest.h>

#include "sim/options.h"
#include "sim/script.h"

namespace {

// Feeds tables of sample lines to the script parser and the command line parser and checks what
// comes back. Accepted script lines are compared in every field of this struct, so a value left in
// a field the command does not use is caught as well. Refused lines must return false with a
// message, and for some of them the exact wording is fixed. The option cases follow the same
// pattern, with whole argument lists in place of lines.
struct GoodLine {
    const char* line;
    SimCommandKind kind;
    // The type is 1 for key and tap, though the line does not name it; event lines give their own.
    // The device is 0 when the line leaves it out.
    int type, code, value, device;
    uint32_t ms;
    // Shared by two commands: true for "settle game" and for "kms fail-setup on".
    bool on;
    // The card directory, the uevent header or the snapshot path, depending on the command; empty
    // for the others.
    const char* text;
};

TEST(SimScript, ParsesEveryCommand)
{
    using K = SimCommandKind;
    // A code may be decimal, hexadecimal or a name: 0x136 is 1*256 + 3*16 + 6 = 310, and BTN_TR is
    // 311. "key BTN_TR 0 3" thus gives type 1, code 311, value 0 and device 3. Text that runs to
    // the end of the line keeps its inner blanks and loses those around it, as in
    // "change@/devices/x y". A carriage return at the end is ignored, and "card insert" alone
    // means ".card".
    const GoodLine cases[] = {
        {"", K::Skip, 0, 0, 0, 0, 0, false, ""},
        {"   \t ", K::Skip, 0, 0, 0, 0, 0, false, ""},
        {"# key 106 1", K::Skip, 0, 0, 0, 0, 0, false, ""},
        {"  #comment after blanks", K::Skip, 0, 0, 0, 0, 0, false, ""},
        {"key 106 1", K::Key, 1, 106, 1, 0, 0, false, ""},
        {"key BTN_TR 0 3", K::Key, 1, 311, 0, 3, 0, false, ""},
        {"key 0x136 2", K::Key, 1, 310, 2, 0, 0, false, ""},
        {"  key\tKEY_UP   1  ", K::Key, 1, 103, 1, 0, 0, false, ""},
        {"event 4 4 458792", K::Event, 4, 4, 458792, 0, 0, false, ""},
        {"event 0 0 0 5", K::Event, 0, 0, 0, 5, 0, false, ""},
        {"event 3 0 -12", K::Event, 3, 0, -12, 0, 0, false, ""},
        {"tap BTN_SOUTH", K::Tap, 1, 304, 0, 0, 0, false, ""},
        {"tap 305 1", K::Tap, 1, 305, 0, 1, 0, false, ""},
        {"card insert", K::CardInsert, 0, 0, 0, 0, 0, false, ".card"},
        {"card insert .card-factory", K::CardInsert, 0, 0, 0, 0, 0, false, ".card-factory"},
        {"card remove", K::CardRemove, 0, 0, 0, 0, 0, false, ""},
        {"pad add 3", K::PadAdd, 0, 0, 0, 3, 0, false, ""},
        {"pad remove 5", K::PadRemove, 0, 0, 0, 5, 0, false, ""},
        {"uevent add@/devices/virtual/input/input9/event4", K::Uevent, 0, 0, 0, 0, 0, false,
         "add@/devices/virtual/input/input9/event4"},
        {"uevent   change@/devices/x y  ", K::Uevent, 0, 0, 0, 0, 0, false, "change@/devices/x y"},
        {"wait 0", K::Wait, 0, 0, 0, 0, 0, false, ""},
        {"wait 1500", K::Wait, 0, 0, 0, 0, 1500, false, ""},
        {"settle", K::Settle, 0, 0, 0, 0, 0, false, ""},
        {"settle game", K::Settle, 0, 0, 0, 0, 0, true, ""},
        {"snapshot out/menu 1.png", K::Snapshot, 0, 0, 0, 0, 0, false, "out/menu 1.png"},
        {"kms steal", K::KmsSteal, 0, 0, 0, 0, 0, false, ""},
        {"kms fail-setup on", K::KmsFailSetup, 0, 0, 0, 0, 0, true, ""},
        {"kms fail-setup off", K::KmsFailSetup, 0, 0, 0, 0, 0, false, ""},
        {"quit", K::Quit, 0, 0, 0, 0, 0, false, ""},
        {"quit\r", K::Quit, 0, 0, 0, 0, 0, false, ""},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.line);
        SimCommand cmd;
        std::string error;
        // Stops at the first line that is refused, since its fields would say nothing; the field
        // checks after it go on, so one run shows all the wrong fields of a line.
        ASSERT_TRUE(parse_script_line(c.line, &cmd, &error)) << error;
        EXPECT_EQ(cmd.kind, c.kind);
        EXPECT_EQ(cmd.type, c.type);
        EXPECT_EQ(cmd.code, c.code);
        EXPECT_EQ(cmd.value, c.value);
        EXPECT_EQ(cmd.device, c.device);
        EXPECT_EQ(cmd.ms, c.ms);
        EXPECT_EQ(cmd.on, c.on);
        EXPECT_EQ(cmd.text, c.text);
    }
}

// A refusal says what would have been right: the choices after a command's
// first word, the usage of a command given the wrong number of words.
TEST(SimScript, ARefusalNamesWhatFits)
{
    // The messages are compared whole, so a change of wording in the parser has to be made here
    // too. An unknown or absent second word lists the choices, an unknown first word is quoted,
    // and a wrong number of words gives the usage of that command.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"card eject", "card: card insert [DIR], card remove"},
        {"pad plug 1", "pad: pad add N, pad remove N"},
        {"kms", "kms: kms steal, kms fail-setup on|off"},
        {"kee 106 1", "unknown command 'kee'"},
        {"tap", "wrong number of arguments; usage: tap CODE [DEV]"},
        {"settle now", "wrong number of arguments; usage: settle"},
        {"snapshot", "snapshot needs FILE"},
    };
    for (const auto& c : cases) {
        SimCommand cmd;
        std::string error;
        EXPECT_FALSE(parse_script_line(c.line, &cmd, &error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
}

TEST(SimScript, RefusesWhatItCannotParse)
{
    // Several entries sit just past a limit: device 6 where 5 is still accepted, and code 65536
    // where 16 bits end at 65535. 99999999999 is beyond 4294967295, the largest 32-bit number.
    // "010" could mean ten or, read as octal, eight, so it is refused instead of being given one
    // of the two. "sdcard" and "../elsewhere" show that "card insert" does not take just any
    // directory.
    const char* bad[] = {
        "kee 106 1",            // unknown command
        "key",                  // missing arguments
        "key 106",              //
        "key 106 1 0 9",        // too many
        "key 106 1 6",          // device out of range
        "key 106 1 -1",         //
        "key KEY_NOPE 1",       // unknown name
        "key 65536 1",          // code beyond 16 bits
        "key 106 one",          // value not a number
        "key 106 99999999999",  // value beyond 32 bits
        "key 010 1",            // ambiguous leading zero
        "event 1 106",          // missing value
        "event 70000 1 1",      // type beyond 16 bits
        "tap",                  //
        "card",                 //
        "card eject",           //
        "card remove now",      //
        "card insert ../elsewhere",
        "card insert sdcard",  //
        "pad add",             //
        "pad add 6",           //
        "pad plug 1",          //
        "uevent",              //
        "wait",                //
        "wait -5",             //
        "wait 1.5",            //
        "settle now",          //
        "snapshot",            //
        "kms",                 //
        "kms fail-setup",      //
        "kms fail-setup yes",  //
        "kms steal all",       //
        "quit now",            //
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        SimCommand cmd;
        std::string error;
        EXPECT_FALSE(parse_script_line(line, &cmd, &error));
        // A refusal must come with a reason; its wording is left open here.
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimOptions, CommandLine)
{
    // With ok false the remaining columns are not looked at and merely repeat the defaults.
    struct Case {
        std::vector<const char*> args;
        bool ok;
        const char* root;
        bool headless;
        const char* script;
        double scale;
        const char* topology;
    };
    // The empty list fixes the defaults: no root, script or topology, not headless, scale 1.0.
    // Values may follow as the next argument or after "=", but "--headless" is a plain switch and
    // refuses one. A scale must be a number above zero, and an empty root or script counts as an
    // error, not as an option left out.
    const Case cases[] = {
        {{}, true, "", false, "", 1.0, ""},
        {{"--root", "/r", "--headless", "--script", "-", "--time-scale", "50", "--topology", "t.txt"},
         true,
         "/r",
         true,
         "-",
         50.0,
         "t.txt"},
        {{"--root=/r", "--time-scale=2.5"}, true, "/r", false, "", 2.5, ""},
        {{"--time-scale", "0"}, false, "", false, "", 1.0, ""},
        {{"--time-scale", "-3"}, false, "", false, "", 1.0, ""},
        {{"--time-scale", "fast"}, false, "", false, "", 1.0, ""},
        {{"--time-scale"}, false, "", false, "", 1.0, ""},
        {{"--root"}, false, "", false, "", 1.0, ""},
        {{"--root", ""}, false, "", false, "", 1.0, ""},
        {{"--script", ""}, false, "", false, "", 1.0, ""},
        {{"--headless=yes"}, false, "", false, "", 1.0, ""},
        {{"--window"}, false, "", false, "", 1.0, ""},
        {{"extra"}, false, "", false, "", 1.0, ""},
    };
    for (const Case& c : cases) {
        // The program's name takes the first place, as in main, and is counted: the case
        // "--time-scale", "0" is passed with a count of 3.
        std::vector<const char*> argv = {"launcher-sim"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SimOptions o;
        std::string error;
        bool ok = parse_sim_options(static_cast<int>(argv.size()), argv.data(), &o, &error);
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(ok, c.ok) << error;
        // After a refusal only the message is checked; what the options then hold is not part of
        // the contract tested here.
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.root, c.root);
        EXPECT_EQ(o.headless, c.headless);
        EXPECT_EQ(o.script, c.script);
        EXPECT_DOUBLE_EQ(o.timeScale, c.scale);
        EXPECT_EQ(o.topology, c.topology);
    }
}

}  // namespace
