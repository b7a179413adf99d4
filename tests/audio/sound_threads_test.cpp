// A stop from the main thread while the input thread plays.
#include <atomic>
#include <thread>

#include "audio/sound_fixture.h"

namespace {

TEST_F(SoundTest, StopFromAnotherThreadDuringPlaysIsSafe)
{
    WavSpec move;
    move.samples = ramp(30000, 21);  // a few periods, so each play takes several writes
    write_file(rooted(PATH_SOUND_MOVE), make_wav(move));
    WavSpec select;
    select.channels = 2;
    select.samples = ramp(50000, 22);
    write_file(rooted(PATH_SOUND_SELECT), make_wav(select));

    std::atomic<bool> done{false};
    std::atomic<int> plays{0};
    std::thread input([&] {
        for (int i = 0; i < 200; ++i) {
            sound_load_effect(i % 2 ? SOUND_SELECT : SOUND_MOVE);
            sound_play();
            plays.fetch_add(1);
        }
        done = true;
    });
    int stops = 0;
    while (!done || stops == 0) {
        sound_stop();
        ++stops;
        std::this_thread::yield();
    }
    input.join();
    EXPECT_EQ(plays.load(), 200);

    // The player is whole afterwards: one more effect plays to its end.
    ASSERT_EQ(sound_load_effect(SOUND_MOVE), 0);
    SoundState s = sound_state_snapshot();
    sound_play();
    Bytes got = played();
    ASSERT_GE(got.size(), move.samples.size());
    EXPECT_TRUE(std::equal(move.samples.begin(), move.samples.end(), got.begin()));
    EXPECT_EQ(got.size() % s.chunk_bytes, 0u);
}

}  // namespace
