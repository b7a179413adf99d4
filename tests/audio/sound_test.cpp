#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "audio/sound_fixture.h"

namespace {

WavSpec wav(uint16_t channels, uint16_t bits, uint32_t rate, Bytes samples)
{
    WavSpec w;
    w.channels = channels;
    w.bits = bits;
    w.rate = rate;
    w.samples = std::move(samples);
    return w;
}

// What a play of `samples` hands to the device: whole periods of the samples,
// then the last (short) period's whole frames followed by silence to the end
// of that period.
Bytes expected_play(const Bytes& samples, const SoundState& s)
{
    size_t frame = s.bits_per_frame / 8;
    size_t full = samples.size() / s.chunk_bytes * s.chunk_bytes;
    if (full == samples.size())
        return samples;
    size_t kept = full + (samples.size() - full) / frame * frame;
    Bytes e(samples.begin(), samples.begin() + long(kept));
    e.resize(full + s.chunk_bytes, s.format == SND_PCM_FORMAT_U8 ? 0x80 : 0x00);
    return e;
}

struct PlayCase {
    const char* name;
    uint16_t channels, bits;
    uint32_t rate;
    double periods;   // length of the samples in periods of the granted size
    int extra_bytes;  // bytes beyond that, possibly a partial frame
};

class SoundPlay : public SoundTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(SoundPlay, SamplesThenSilenceToTheEndOfThePeriod)
{
    const PlayCase& c = GetParam();
    // A first load learns the period the device grants for this shape.
    ASSERT_EQ(sound_load(put_wav("probe.wav", wav(c.channels, c.bits, c.rate, ramp(64))).c_str()), 0);
    SoundState probe = sound_state_snapshot();
    ASSERT_GT(probe.chunk_bytes, 0u);
    size_t n = size_t(probe.chunk_bytes * c.periods) / (probe.bits_per_frame / 8) * (probe.bits_per_frame / 8);
    Bytes samples = ramp(n + size_t(c.extra_bytes), 7);

    StderrCapture err;
    ASSERT_EQ(sound_load(put_wav("a.wav", wav(c.channels, c.bits, c.rate, samples)).c_str()), 0);
    SoundState s = sound_state_snapshot();
    EXPECT_NE(s.handle, nullptr);
    EXPECT_EQ(s.format, c.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.bits_per_sample, c.bits);
    EXPECT_EQ(s.bits_per_frame, uint32_t(c.bits * c.channels));
    EXPECT_EQ(s.chunk_bytes, s.period_frames * s.bits_per_frame / 8);
    EXPECT_EQ(s.data_bytes, samples.size());
    EXPECT_EQ(s.data_buf_size, (samples.size() / s.chunk_bytes + 1) * s.chunk_bytes);
    EXPECT_NE(s.period_frames, s.buffer_frames);
    // Half a second of buffer at most, a quarter of it per period.
    EXPECT_LE(s.buffer_frames, c.rate / 2 + 1);
    EXPECT_NEAR(double(s.period_frames), double(c.rate) / 8, double(c.rate) / 100);

    sound_play();
    // The handle stays open after a play.
    EXPECT_EQ(sound_state_snapshot().handle, s.handle);
    Bytes got = played();
    EXPECT_EQ(err.take(), "");
    Bytes want = expected_play(samples, s);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "played bytes differ";
}

const PlayCase PLAYS[] = {
    {"Mono16TwoAndAHalfPeriods", 1, 16, 44100, 2.5, 0},
    {"Stereo16ShortOfOnePeriod", 2, 16, 22050, 0.3, 0},
    {"Mono8ThreePeriodsAndABit", 1, 8, 8000, 3.0, 5},  // U8 silence is 0x80
    {"Stereo8", 2, 8, 11025, 1.7, 0},
    {"WholePeriodsNeedNoPadding", 2, 16, 48000, 2.0, 0},
    {"TrailingPartialFrameIsDropped", 2, 16, 16000, 1.0, 3},
};

INSTANTIATE_TEST_SUITE_P(Shapes, SoundPlay, ::testing::ValuesIn(PLAYS),
                         [](const auto& info) { return std::string(info.param.name); });

// The header's data length against what the file really holds.
struct LengthCase {
    const char* name;
    size_t samples;
    int64_t claimed;
    size_t played;  // sample bytes that are played
};

class SoundLength : public SoundTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SoundLength, NeverPlaysBeyondWhatWasRead)
{
    const LengthCase& c = GetParam();
    WavSpec w = wav(1, 16, 8000, ramp(c.samples, 3));
    w.data_length = c.claimed;
    ASSERT_EQ(sound_load(put_wav("a.wav", w).c_str()), 0);
    SoundState s = sound_state_snapshot();
    EXPECT_EQ(s.data_bytes, c.played);
    // The buffer follows what the file holds, not the header.
    EXPECT_LE(s.data_buf_size, (c.samples / s.chunk_bytes + 1) * s.chunk_bytes);
    sound_play();
    Bytes first(w.samples.begin(), w.samples.begin() + long(c.played));
    EXPECT_TRUE(played() == expected_play(first, s));
}

const LengthCase LENGTHS[] = {
    {"FileShorterThanHeaderSays", 3000, 1000000, 3000},
    {"LengthThatWouldWrapA32BitSize", 3000, 0xFFFFFFFF, 3000},
    {"FileLongerThanHeaderSays", 3000, 1000, 1000},
    {"NoSamples", 0, 5000, 0},
};

INSTANTIATE_TEST_SUITE_P(Headers, SoundLength, ::testing::ValuesIn(LENGTHS),
                         [](const auto& info) { return std::string(info.param.name); });

// Loads that fail: the messages in order, nothing loaded, nothing played.
struct RefusalCase {
    const char* name;
    std::function<Bytes()> file;  // empty: no file at all
    const char* message;          // with %s for the path
};

class SoundRefusal : public SoundTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SoundRefusal, LeavesThePlayerIdleAndSilent)
{
    const RefusalCase& c = GetParam();
    std::string path = dir / "bad.wav";
    if (c.file)
        write_file(path, c.file());

    StderrCapture err;
    EXPECT_EQ(sound_load(path.c_str()), -1);
    SoundState s = sound_state_snapshot();
    EXPECT_EQ(s.handle, nullptr);
    EXPECT_EQ(s.data_buf_size, 0u);
    EXPECT_EQ(s.data_bytes, 0u);
    sound_play();
    sound_stop();
    char want[512];
    snprintf(want, sizeof want, c.message, path.c_str());
    EXPECT_EQ(err.take(), want);
    EXPECT_TRUE(read_bytes(out).empty());
}

Bytes spoiled(std::function<void(WavSpec&)> change)
{
    WavSpec w = wav(1, 16, 8000, ramp(400));
    change(w);
    return make_wav(w);
}

const RefusalCase REFUSALS[] = {
    {"MissingFile", nullptr, "Error open [%s]\n"},
    {"NotRiff", [] { return spoiled([](WavSpec& w) { w.riff = "RIFX"; }); },
     "non standard wav file.\nError WAV_Parse [%s]\n"},
    {"ThirtyBytes",
     [] {
         Bytes b = spoiled([](WavSpec&) {});
         b.resize(30);
         return b;
     },
     "Error WAV_ReadHeader\nError WAV_Parse [%s]\n"},
    {"FloatSamples",
     [] {
         return spoiled([](WavSpec& w) {
             w.format = 3;
             w.bits = 32;
         });
     },
     "Error get_snd_pcm_format\nError set_snd_pcm_params\n"},
    {"TwentyFourBits", [] { return spoiled([](WavSpec& w) { w.bits = 24; }); },
     "Error snd_pcm_hw_params_set_format\nError set_snd_pcm_params\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, SoundRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundTest, WithoutADefaultDeviceEverythingElseGoesOnSilently)
{
    use_config_text("# no PCM at all\n");
    std::string path = put_wav("a.wav", wav(1, 16, 8000, ramp(400)));
    StderrCapture err;
    EXPECT_EQ(sound_load(path.c_str()), -1);
    std::string load_err = err.take();
    EXPECT_NE(load_err.find("Error snd_pcm_open [ default]\n"), std::string::npos) << load_err;
    EXPECT_EQ(sound_state_snapshot().handle, nullptr);

    StderrCapture quiet;
    sound_play();
    sound_stop();
    EXPECT_EQ(sound_load_effect(7), -1);
    EXPECT_EQ(quiet.take(), "");
}

TEST_F(SoundTest, AnAbsurdRateGetsNoLargerBuffersThanTheHighestRealOne)
{
    // The file-backed "default" takes any rate up to the largest it can count.
    ASSERT_EQ(sound_load(put_wav("real.wav", wav(2, 16, 192000, ramp(4000))).c_str()), 0);
    SoundState real = sound_state_snapshot();
    Bytes samples = ramp(4000, 4);
    StderrCapture err;
    ASSERT_EQ(sound_load(put_wav("huge.wav", wav(2, 16, 4000000000u, samples)).c_str()), 0);
    SoundState s = sound_state_snapshot();
    EXPECT_LE(s.buffer_frames, real.buffer_frames);
    EXPECT_LE(s.period_frames, real.period_frames);
    EXPECT_NE(s.period_frames, s.buffer_frames);
    // Whole periods of what the file holds, with room to pad the last one.
    EXPECT_EQ(s.data_buf_size, (samples.size() / s.chunk_bytes + 1) * s.chunk_bytes);
    sound_play();
    EXPECT_TRUE(played() == expected_play(samples, s));
    std::string text = err.take();
    EXPECT_TRUE(std::regex_match(text, std::regex("The rate 4000000000 Hz is not supported by your hardware.\n"
                                                  " ==> Using [0-9]+ Hz instead.\n")))
        << text;
}

// A "default" PCM of the fault plugin, with `options` in its definition.
std::string fault_config(const std::string& out, const std::string& options)
{
    return std::string("pcm_type.launcher_fault { lib \"") + FAULT_PCM_PATH + "\" }\n" +
           "pcm.default { type launcher_fault file \"" + out + "\" " + options + " }\n";
}

TEST_F(SoundTest, UnofferedRateWarnsAndPlaysAtTheGrantedRate)
{
    use_config_text(fault_config(out, "rate 48000"));
    WavSpec w = wav(1, 16, 44100, ramp(20000));
    StderrCapture err;
    ASSERT_EQ(sound_load(put_wav("a.wav", w).c_str()), 0);
    SoundState s = sound_state_snapshot();
    sound_play();
    Bytes got = played();
    EXPECT_EQ(err.take(), "The rate 44100 Hz is not supported by your hardware.\n ==> Using 48000 Hz instead.\n");
    Bytes rate = read_bytes(out + ".rate");
    EXPECT_EQ(std::string(rate.begin(), rate.end()), "48000\n");
    EXPECT_TRUE(got == expected_play(w.samples, s));
}

TEST_F(SoundTest, PeriodEqualToBufferIsRefused)
{
    use_config_text(fault_config(out, "periods 1"));
    StderrCapture err;
    EXPECT_EQ(sound_load(put_wav("a.wav", wav(1, 16, 8000, ramp(4000))).c_str()), -1);
    std::string text = err.take();
    EXPECT_TRUE(std::regex_match(text, std::regex("Can't use period equal to buffer size \\(([0-9]+) == \\1\\)\n"
                                                  "Error set_snd_pcm_params\n")))
        << text;
    EXPECT_EQ(sound_state_snapshot().handle, nullptr);
}

// What each write result does to a play of two and a half periods.
struct WriteCase {
    const char* name;
    const char* options;
    const char* message;  // exact standard error of the play
    int periods_played;   // -1: the whole sound
};

#define WAIT_LINE "<<<<<<<<<<<<<<< snd_pcm_wait >>>>>>>>>>>>>>>\n"
#define PIPE_LINE "<<<<<<<<<<<<<<< Buffer Underrun >>>>>>>>>>>>>>>\n"
#define SUSPEND_LINE "<<<<<<<<<<<<<<< Need suspend >>>>>>>>>>>>>>>\n"

class SoundWrite : public SoundTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SoundWrite, ResultsOfTheDevice)
{
    const WriteCase& c = GetParam();
    use_config_text(fault_config(out, c.options));
    ASSERT_EQ(sound_load(put_wav("probe.wav", wav(1, 16, 8000, ramp(64))).c_str()), 0);
    Bytes samples = ramp(sound_state_snapshot().chunk_bytes * 5 / 2, 5);
    ASSERT_EQ(sound_load(put_wav("a.wav", wav(1, 16, 8000, samples)).c_str()), 0);
    SoundState s = sound_state_snapshot();

    StderrCapture err;
    sound_play();
    EXPECT_EQ(err.take(), c.message);
    Bytes want = expected_play(samples, s);
    if (c.periods_played >= 0)
        want.resize(size_t(c.periods_played) * s.chunk_bytes);
    EXPECT_TRUE(played() == want);
}

const WriteCase WRITES[] = {
    {"AllWritten", "", "", -1},
    {"Again", "faults \"ok again\"", WAIT_LINE, -1},
    {"ShortWrite", "faults \"half\"", WAIT_LINE, -1},
    {"Underrun", "faults \"ok pipe\"", PIPE_LINE, -1},
    {"UnderrunOnThePaddedPeriod", "faults \"ok ok pipe\"", PIPE_LINE, -1},
    {"SuspendResumed", "faults \"suspend\" resumable true", SUSPEND_LINE, -1},
    {"SuspendPreparedWhenNotResumable", "faults \"ok suspend\"", SUSPEND_LINE, -1},
    {"SuspendedForEverEndsThePlay", "faults \"ok suspend*\"",
     SUSPEND_LINE SUSPEND_LINE SUSPEND_LINE SUSPEND_LINE "Error snd_pcm_writei: [Streams pipe error]", 1},
    {"OtherErrorEndsThePlay", "faults \"ok eio\"", "Error snd_pcm_writei: [Input/output error]", 1},
    // A device that fails every write without taking a frame: a few tries,
    // then the play ends with one error line.
    {"UnderrunsForEverEndThePlay", "faults \"ok pipe*\"",
     PIPE_LINE PIPE_LINE PIPE_LINE PIPE_LINE "Error snd_pcm_writei: [Broken pipe]", 1},
    {"AgainForEverEndsThePlay", "faults \"ok again*\"",
     WAIT_LINE WAIT_LINE WAIT_LINE WAIT_LINE "Error snd_pcm_writei: [Resource temporarily unavailable]", 1},
};

INSTANTIATE_TEST_SUITE_P(Faults, SoundWrite, ::testing::ValuesIn(WRITES),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that fails on every period but recovers each time (an underrun
// followed by a write that takes the period, or half a period taken and then
// "again"): a long effect plays whole, and only the first few retry lines
// are printed.
TEST_F(SoundTest, ADeviceThatKeepsRecoveringPlaysALongEffectWhole)
{
    constexpr int PERIODS = 40;
    struct Case {
        const char* name;  // also the configuration's, which alsa-lib reads once per path
        const char* each_period;
        const char* line;
    } cases[] = {
        {"underrun-then-taken", "pipe ok ", PIPE_LINE},
        {"half-then-again", "half ", WAIT_LINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string faults;
        for (int i = 0; i < PERIODS; ++i)
            faults += c.each_period;
        const std::string config = dir / (std::string(c.name) + ".conf");
        write_file(config, fault_config(out, "faults \"" + faults + "\""));
        use_config(config);
        unlink(out.c_str());
        ASSERT_EQ(sound_load(put_wav("probe.wav", wav(1, 16, 8000, ramp(64))).c_str()), 0);
        const uint32_t chunk = sound_state_snapshot().chunk_bytes;
        Bytes samples = ramp(chunk * PERIODS, 9);
        ASSERT_EQ(sound_load(put_wav("a.wav", wav(1, 16, 8000, samples)).c_str()), 0);

        StderrCapture err;
        sound_play();
        std::string lines;
        for (int i = 0; i < 8; ++i)
            lines += c.line;
        EXPECT_EQ(err.take(), lines);
        EXPECT_TRUE(played() == samples);
        sound_stop();
    }
}

// The launcher's two effects under the private root.
class SoundEffects : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        move = wav(1, 16, 22050, ramp(3000, 11));
        select = wav(2, 16, 44100, ramp(9000, 12));
        write_file(rooted(PATH_SOUND_MOVE), make_wav(move));
        write_file(rooted(PATH_SOUND_SELECT), make_wav(select));
    }
    WavSpec move, select;
};

TEST_F(SoundEffects, EachIdPlaysItsFile)
{
    for (auto [id, form] : {std::pair{SOUND_MOVE, &move}, std::pair{SOUND_SELECT, &select}}) {
        ASSERT_EQ(sound_load_effect(id), 0);
        SoundState s = sound_state_snapshot();
        EXPECT_EQ(s.channels, form->channels);
        sound_play();
        EXPECT_TRUE(played() == expected_play(form->samples, s)) << "effect " << id;
    }
}

TEST_F(SoundEffects, UnknownIdChangesNothing)
{
    ASSERT_EQ(sound_load_effect(SOUND_SELECT), 0);
    SoundState before = sound_state_snapshot();
    StderrCapture err;
    EXPECT_EQ(sound_load_effect(2), -1);
    EXPECT_EQ(sound_load_effect(-1), -1);
    EXPECT_EQ(err.take(), "");
    SoundState after = sound_state_snapshot();
    EXPECT_EQ(after.handle, before.handle);
    EXPECT_EQ(after.data_bytes, before.data_bytes);
    sound_play();
    EXPECT_TRUE(played() == expected_play(select.samples, before));
}

TEST_F(SoundEffects, SecondLoadCutsTheFirstAndStartsFromItsBeginning)
{
    ASSERT_EQ(sound_load_effect(SOUND_SELECT), 0);
    sound_play();
    ASSERT_EQ(sound_load_effect(SOUND_MOVE), 0);
    SoundState s = sound_state_snapshot();
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.data_bytes, move.samples.size());
    sound_play();
    // The device was opened anew for the second effect: only it was played
    // there. (A handle left open would also show as a leak under the
    // sanitizers.)
    EXPECT_TRUE(played() == expected_play(move.samples, s));

    // A direct second load releases what the first one held as well.
    ASSERT_EQ(sound_load(sys_path(PATH_SOUND_SELECT).c_str()), 0);
    ASSERT_EQ(sound_load(sys_path(PATH_SOUND_MOVE).c_str()), 0);
    EXPECT_EQ(sound_state_snapshot().data_bytes, move.samples.size());
}

TEST_F(SoundEffects, MissingEffectCostsOnlyTheSound)
{
    std::filesystem::remove(rooted(PATH_SOUND_MOVE));
    ASSERT_EQ(sound_load_effect(SOUND_SELECT), 0);
    StderrCapture err;
    EXPECT_EQ(sound_load_effect(SOUND_MOVE), -1);
    EXPECT_EQ(err.take(), "Error open [" + rooted(PATH_SOUND_MOVE) + "]\n");
    // The earlier effect was stopped first.
    EXPECT_EQ(sound_state_snapshot().handle, nullptr);
    sound_play();
    EXPECT_EQ(sound_load_effect(SOUND_SELECT), 0);
}

TEST_F(SoundTest, StopWithNothingLoadedIsHarmless)
{
    StderrCapture err;
    sound_stop();
    sound_stop();
    sound_play();
    EXPECT_EQ(err.take(), "");
    SoundState s = sound_state_snapshot();
    EXPECT_EQ(s.handle, nullptr);
    EXPECT_EQ(s.data_buf_size, 0u);
    EXPECT_EQ(s.chunk_bytes, 0u);
}

}  // namespace
