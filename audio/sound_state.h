// The sound player's state and its inner steps, for the player itself and its
// tests. The rest of the launcher uses audio/sound.h only.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <memory>

#include "audio/wav_parser.h"

// All zero (no handle, no buffer) while nothing is loaded.
struct SoundState {
    snd_pcm_t* handle = nullptr;
    snd_pcm_uframes_t period_frames = 0;
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_format_t format{};
    uint16_t channels = 0;
    uint32_t chunk_bytes = 0;  // bytes in one period
    uint32_t data_bytes = 0;   // sample bytes held in data_buf
    uint32_t bits_per_sample = 0;
    uint32_t bits_per_frame = 0;
    // Whole periods: room for data_bytes and for padding the last period.
    std::unique_ptr<uint8_t[]> data_buf;
    size_t data_buf_size = 0;
    uint32_t play_failures = 0;  // failed or short writes in the current play
};

// A copy of the player's state without the buffer (data_buf stays null;
// data_buf_size tells whether one is held), taken under the player's lock.
SoundState sound_state_snapshot();

// The ALSA sample format for the header: 0 and `*format` set for integer PCM
// (U8, S16_LE, or UNKNOWN for any other sample size), -1 for any other tag.
int sound_pcm_format(const WavContainer& container, snd_pcm_format_t* format);

// The steps below work on the player's state and expect its lock to be held;
// they are exposed for the tests, which call them on a single thread.

// Configures the open handle for `container` and allocates data_buf for its
// chunk_length. 0, or -1 after the failing step's message.
int sound_set_params(const WavContainer& container);

// Writes `frames` frames from byte `offset` of data_buf, padding a short
// chunk with silence to a whole period. Returns the frames written.
snd_pcm_uframes_t sound_write_frames(snd_pcm_uframes_t frames, size_t offset);
