// Stand-in for audio/sound.
#include "audio/sound.h"
#include "support/doubles.h"

int sound_load_effect(int id)
{
    // Reports 0 whatever the id, so a load does not fail here.
    record_call("sound_load_effect " + std::to_string(id));
    return 0;
}

void sound_play()
{
    record_call("sound_play");
}

void sound_stop()
{
    record_call("sound_stop");
}
