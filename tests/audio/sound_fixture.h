// The sound tests' surroundings: a private "default" PCM that writes what is
// played to a file, and the effect files under a private root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/sound.h"
#include "audio/sound_state.h"
#include "audio/wav_fixture.h"
#include "platform/paths.h"

#ifndef AUDIO_TEST_DIR
#error "AUDIO_TEST_DIR must name tests/audio"
#endif

inline std::string audio_test_dir()
{
    const char* src = getenv("LAUNCHER_SOURCE_DIR");
    return src ? std::string(src) + "/tests/audio" : std::string(AUDIO_TEST_DIR);
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = dir / "played.raw";
        use_config(audio_test_dir() + "/alsa_file_default.conf");
        setenv("LAUNCHER_SOUND_OUT", out.c_str(), 1);
    }
    void TearDown() override { sound_stop(); }

    // alsa-lib rereads its configuration when the path changes.
    static void use_config(const std::string& path) { setenv("ALSA_CONFIG_PATH", path.c_str(), 1); }

    void use_config_text(const std::string& text)
    {
        write_file(dir / "alsa.conf", text);
        use_config(dir / "alsa.conf");
    }

    std::string put_wav(const std::string& name, const WavSpec& form)
    {
        std::string path = dir / name;
        write_file(path, make_wav(form));
        return path;
    }

    // What the device received, complete once the player has let it go.
    Bytes played()
    {
        sound_stop();
        return read_bytes(out);
    }

    TempRoot dir;
    std::string out;
};
