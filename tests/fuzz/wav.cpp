// Sound files: the WAV header reader (WAV_ReadHeader, WAV_CheckHeader) and
// the player's load and play (sound_load, sound_play) over alsa-lib's null
// PCM, which takes any format, channel count and rate.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "audio/sound.h"
#include "audio/sound_state.h"
#include "audio/wav_parser.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string conf = fuzz_scratch_dir() + "/asound.conf";
    std::ofstream(conf) << "pcm.!default {\n    type null\n}\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile& file = fuzz_file();
    file.set(data, size);

    WavContainer c;
    if (WAV_ReadHeader(file.fd(), &c) == 0) {
        FUZZ_CHECK(size >= sizeof c);
        FUZZ_CHECK(lseek(file.fd(), 0, SEEK_CUR) == off_t(sizeof c));
    }
    if (size >= sizeof c) {
        std::memcpy(&c, data, sizeof c);
        WAV_CheckHeader(&c);
    }

    if (sound_load(file.path().c_str()) == 0) {
        SoundState s = sound_state_snapshot();
        FUZZ_CHECK(s.handle != nullptr && s.data_buf_size >= s.data_bytes);
        FUZZ_CHECK(s.data_bytes <= (size > sizeof c ? size - sizeof c : 0));
        sound_play();
    }
    // The player holds nothing between inputs.
    sound_stop();
    FUZZ_CHECK(sound_state_snapshot().handle == nullptr);
    return 0;
}
