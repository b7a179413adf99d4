// The sound-effect player.
#pragma once

enum { SOUND_MOVE = 0, SOUND_SELECT = 1 };

// Stops what is loaded and loads effect `id` (0 or 1); any other id does
// nothing. Returns the result of sound_load (or -1 for an unknown id).
int sound_load_effect(int id);

// Plays what is loaded from its first sample; returns once the last period has
// been handed to the device. Does nothing when nothing is loaded.
void sound_play();

// Releases the samples and the PCM device; safe when nothing is loaded.
void sound_stop();

// Loads a WAV file and opens and configures the "default" PCM for it.
// 0 on success, -1 on failure (with the player idle).
int sound_load(const char* path);
