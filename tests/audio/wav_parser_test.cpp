/*
 * Runs WAV_ReadHeader on files built by make_wav and compares its return value, the header fields,
 * the file offset and the exact text on standard error. Each table row alters one canonical
 * WavSpec and says how many bytes to keep, and the parameterised test turns it into a temporary
 * file. Separate tests cover a failing read, fields that WAV_CheckHeader ignores, and aborts on
 * broken preconditions.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>

#include "audio/wav_parser.h"
#include "audio/wav_fixture.h"

namespace {

struct HeaderCase {
    const char* name;
    std::function<void(WavSpec&)> change;  // applied to a canonical mono 16-bit file
    size_t keep;                           // bytes of the file kept
    int result;
    const char* message;  // exact standard error
};

// Expected when all 44 header bytes were read but a field is refused; SHORT is expected when fewer
// could be read.
const char* const REFUSED = "non standard wav file.\n";
const char* const SHORT = "Error WAV_ReadHeader\n";
// No file is this long, so the size comparison in the test never cuts it.
const size_t ALL = SIZE_MAX;

// Instantiated rows run in the suite Files/WavHeader, so the plain TESTs named WavHeader form a
// suite of their own and do not use this fixture.
class WavHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeader, ReadsAndChecks)
{
    const HeaderCase& c = GetParam();
    WavSpec form;
    form.samples = ramp(200);
    c.change(form);
    Bytes wav = make_wav(form);
    // Only ever shortens: resizing to a larger count would pad the file with zeros.
    if (c.keep < wav.size())
        wav.resize(c.keep);

    TempDir dir;
    write_file(dir / "a.wav", wav);
    int fd = open((dir / "a.wav").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    WavContainer h{};
    StderrCapture err;
    int r = WAV_ReadHeader(fd, &h);
    EXPECT_EQ(err.take(), c.message);
    EXPECT_EQ(r, c.result);
    if (r == 0) {
        // The 12-byte RIFF part, the 24-byte format chunk and the 8-byte data tag and length make
        // 44, so the descriptor is left at the first sample.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 44);
        EXPECT_EQ(h.fmt_channels, form.channels);
        EXPECT_EQ(h.fmt_sample_rate, form.rate);
        EXPECT_EQ(h.fmt_sample_length, form.bits);
        EXPECT_EQ(h.fmt_format, form.format);
        // A negative data_length means that the row sets none; the size of samples is expected
        // then, which is 0 for HeaderOnly.
        EXPECT_EQ(h.chunk_length, form.data_length >= 0 ? uint32_t(form.data_length) : form.samples.size());
    }
    close(fd);
    // Reading never changes the file.
    EXPECT_EQ(read_bytes(dir / "a.wav"), wav);
}

// The accepted rows also pin down what the reader lets through, such as a wrong RIFF length or a
// float format tag.
const HeaderCase CASES[] = {
    {"Mono16", [](WavSpec&) {}, ALL, 0, ""},
    {"Mono8", [](WavSpec& w) { w.bits = 8; }, ALL, 0, ""},
    {"Stereo16", [](WavSpec& w) { w.channels = 2; }, ALL, 0, ""},
    {"Stereo8",
     [](WavSpec& w) {
         w.channels = 2;
         w.bits = 8;
     },
     ALL, 0, ""},
    {"WrongRiffLength", [](WavSpec& w) { w.riff_length = 7; }, ALL, 0, ""},
    {"FloatTagPassesReader",
     [](WavSpec& w) {
         w.format = 3;
         w.bits = 32;
     },
     ALL, 0, ""},
    {"OversizedDataLength", [](WavSpec& w) { w.data_length = 0xFFFFFFFF; }, ALL, 0, ""},
    {"ListChunkBeforeData", [](WavSpec& w) { w.between = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'}; }, ALL,
     -1, REFUSED},
    {"FormatChunk18",
     [](WavSpec& w) {
         // The two extra bytes move the data tag from offset 36 to 38, away from where the fixed
         // layout has it.
         w.fmt_size = 18;
         w.between = {0, 0};
     },
     ALL, -1, REFUSED},
    {"ThreeChannels", [](WavSpec& w) { w.channels = 3; }, ALL, -1, REFUSED},
    {"NoChannels", [](WavSpec& w) { w.channels = 0; }, ALL, -1, REFUSED},
    {"NotRiff", [](WavSpec& w) { w.riff = "RIFX"; }, ALL, -1, REFUSED},
    {"LowerCaseRiff", [](WavSpec& w) { w.riff = "riff"; }, ALL, -1, REFUSED},
    {"NotWave", [](WavSpec& w) { w.wave = "AVI "; }, ALL, -1, REFUSED},
    {"FmtWithoutSpace", [](WavSpec& w) { w.fmt = "fmt"; }, ALL, -1, REFUSED},
    {"FactInsteadOfData", [](WavSpec& w) { w.data = "fact"; }, ALL, -1, REFUSED},
    {"Empty", [](WavSpec&) {}, 0, -1, SHORT},
    {"ThirtyBytes", [](WavSpec&) {}, 30, -1, SHORT},
    {"FortyThreeBytes", [](WavSpec&) {}, 43, -1, SHORT},
    {"HeaderOnly", [](WavSpec& w) { w.samples.clear(); }, ALL, 0, ""},
};

// GoogleTest needs these names to be unique and free of spaces and punctuation, which binds the
// name of each new row.
INSTANTIATE_TEST_SUITE_P(Files, WavHeader, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavHeader, ReadErrorIsAShortHeader)
{
    // A directory opens but cannot be read.
    TempDir dir;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    WavContainer h{};
    StderrCapture err;
    // Reading a directory fails with EISDIR instead of giving a small count, and both must end in
    // the same result and message.
    EXPECT_EQ(WAV_ReadHeader(fd, &h), -1);
    EXPECT_EQ(err.take(), SHORT);
    close(fd);
}

TEST(WavHeader, ByteRateAndAlignmentAreNotExamined)
{
    WavSpec form;
    WavContainer h{};
    Bytes wav = make_wav(form);
    // Works because WavContainer mirrors the file's header byte for byte.
    memcpy(&h, wav.data(), sizeof h);
    h.fmt_bytes_p_second = 1;
    h.fmt_blocks_align = 0;
    EXPECT_EQ(WAV_CheckHeader(&h), 0);
}

// The death test re-executes this program; under user-mode emulation without
// a registered binary format that is not possible.
bool can_reexecute()
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The filter excludes every test, so a working re-execution just exits with 0.
        execl("/proc/self/exe", "self", "--gtest_list_tests", "--gtest_filter=-*", (char*)nullptr);
        // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(WavHeaderDeathTest, BrokenPreconditionAborts)
{
    if (!can_reexecute())
        GTEST_SKIP() << "this program cannot re-execute itself here (emulated without binfmt)";
    // This style starts the program afresh for each death test, hence the probe above.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WavContainer h{};
    EXPECT_DEATH(WAV_ReadHeader(-1, &h), "wav_parser.*WAV_ReadHeader");
    // A valid descriptor leaves the null header as the only broken precondition.
    int fd = open("/dev/null", O_RDONLY);
    EXPECT_DEATH(WAV_ReadHeader(fd, nullptr), "wav_parser.*WAV_ReadHeader");
    close(fd);
}

}  // namespace
