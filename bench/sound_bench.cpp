// The key-press path of the sound player: loading an effect (file, header,
// device open and set-up) and playing it, against the file-backed "default"
// PCM of tests/audio. The null device behind it takes frames at once, so the
// figures are the launcher's own cost, not the length of the sound.
//
// The effects are the launcher's resource files when they are found under
// $LAUNCHER_SOURCE_DIR (or this source tree) in res/music, otherwise WAV files
// of the same shape made here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "audio/sound_state.h"
#include "platform/paths.h"
#include "support/files.h"
#include "support/wav.h"

namespace fs = std::filesystem;

namespace {

std::string source_dir()
{
    const char* env = getenv("LAUNCHER_SOURCE_DIR");
    return env ? env : SOUND_BENCH_SOURCE_DIR;
}

// A 16-bit mono 44.1 kHz effect of `frames` frames.
void write_wav(const fs::path& path, uint32_t frames)
{
    WavSpec w;
    w.samples = ramp(size_t(frames) * 2);
    write_file(path.string(), make_wav(w));
}

struct Setup {
    TempRoot root{"sound-bench"};
    bool real_files = false;
    Setup()
    {
        fs::path music = sys_path(PATH_MUSIC_DIR).c_str();
        fs::create_directories(music);
        fs::path res = fs::path(source_dir()) / "res/music";
        real_files = fs::exists(res / "menu_change.wav") && fs::exists(res / "select_ding.wav");
        if (real_files) {
            fs::copy_file(res / "menu_change.wav", music / "menu_change.wav");
            fs::copy_file(res / "select_ding.wav", music / "select_ding.wav");
        } else {
            write_wav(music / "menu_change.wav", 3307);   // 75 ms
            write_wav(music / "select_ding.wav", 18500);  // 420 ms
        }
        setenv("ALSA_CONFIG_PATH", (source_dir() + "/tests/audio/alsa_file_default.conf").c_str(), 1);
        setenv("LAUNCHER_SOUND_OUT", (root / "played.raw").c_str(), 1);
    }
    ~Setup() { sound_stop(); }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_LoadEffect(benchmark::State& state)
{
    int id = int(state.range(0));
    setup();
    for (auto _ : state) {
        if (sound_load_effect(id) != 0) {
            state.SkipWithError("effect did not load");
            break;
        }
        // Closing the previous effect (and flushing its output file) is
        // not part of what is measured here.
        state.PauseTiming();
        sound_stop();
        state.ResumeTiming();
    }
}

// The whole key press: stop the previous effect, load, play to the last
// period.
void BM_LoadAndPlay(benchmark::State& state)
{
    int id = int(state.range(0));
    setup();
    for (auto _ : state) {
        if (sound_load_effect(id) != 0) {
            state.SkipWithError("effect did not load");
            break;
        }
        sound_play();
    }
    state.SetLabel(setup().real_files ? "resource files" : "generated files");
    sound_stop();
}

// From the key press until the first period has been handed to the device.
void BM_UntilFirstPeriod(benchmark::State& state)
{
    int id = int(state.range(0));
    setup();
    for (auto _ : state) {
        if (sound_load_effect(id) != 0) {
            state.SkipWithError("effect did not load");
            break;
        }
        SoundState s = sound_state_snapshot();
        snd_pcm_uframes_t frames = std::min<snd_pcm_uframes_t>(s.period_frames, s.data_bytes * 8 / s.bits_per_frame);
        benchmark::DoNotOptimize(sound_write_frames(frames, 0));
        state.PauseTiming();
        sound_stop();
        state.ResumeTiming();
    }
    sound_stop();
}

}  // namespace

BENCHMARK(BM_LoadEffect)->Arg(SOUND_MOVE)->Arg(SOUND_SELECT)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UntilFirstPeriod)->Arg(SOUND_MOVE)->Arg(SOUND_SELECT)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadAndPlay)->Arg(SOUND_MOVE)->Arg(SOUND_SELECT)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
