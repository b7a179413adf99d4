#include "audio/sound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "audio/sound_state.h"
#include "audio/wav_parser.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

static SoundState soundState;

// Effects play on the input thread, but the main loop stops the player before
// a game of its own; the lock keeps a stop from freeing the buffer or closing
// the handle while a play writes from them. A stop therefore waits for a play
// in progress, which lasts at most about the length of the effect.
static std::mutex soundLock;

static const char* const PCM_DEVICE = "default";

// A suspended device is resumed with a pause before every try; after these
// tries it is prepared again instead.
static constexpr int RESUME_TRIES = 10;
static constexpr auto RESUME_PAUSE = std::chrono::milliseconds(100);
// A device that answers every write with an error (an underrun, "again", a
// suspend) and takes no frame would keep the input thread, and with it the
// whole launcher, in the write for ever. After this many failed writes in a
// row the play ends; from the second on they are made after a short pause,
// so that an ordinary single underrun still costs nothing.
static constexpr int FAILED_WRITES = 4;
static constexpr auto FAILED_WRITE_PAUSE = std::chrono::milliseconds(20);
// A device that fails once on every period, or takes a frame at a time,
// still makes progress, and the effect plays to its end, however long it is
// and however many writes fail on the way; only the retry lines ("Buffer
// Underrun" and the like) are held to the first RETRY_LINES_PER_PLAY failed
// or short writes of a play, so that such a device does not fill the log.
// The error line that ends a play is always printed.
static constexpr uint32_t RETRY_LINES_PER_PLAY = 8;

// The buffer time asked for is at most half a second, the period a quarter
// of it. In frames they are also held to what they come to at HIGHEST_RATE:
// a header's absurd rate (4 GHz) on a device that takes any rate would
// otherwise make a period, and the sample buffer sized from it, of a
// gigabyte. For any rate up to HIGHEST_RATE the bounds change nothing.
static constexpr unsigned BUFFER_TIME_MAX_US = 500000;
static constexpr unsigned HIGHEST_RATE = 192000;
static constexpr snd_pcm_uframes_t BUFFER_FRAMES_MAX = snd_pcm_uframes_t(uint64_t(HIGHEST_RATE) * BUFFER_TIME_MAX_US /
                                                                         1000000);
static constexpr snd_pcm_uframes_t PERIOD_FRAMES_MAX = BUFFER_FRAMES_MAX / 4;

static void stop_locked()
{
    if (soundState.handle)
        snd_pcm_close(soundState.handle);
    soundState = SoundState{};
}

int sound_pcm_format(const WavContainer& container, snd_pcm_format_t* format)
{
    if (container.fmt_format != 1)
        return -1;
    switch (container.fmt_sample_length) {
    case 8:
        *format = SND_PCM_FORMAT_U8;
        break;
    case 16:
        *format = SND_PCM_FORMAT_S16_LE;
        break;
    default:
        *format = SND_PCM_FORMAT_UNKNOWN;
        break;
    }
    return 0;
}

namespace {
struct HwParamsDeleter {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
}  // namespace

static int fail(const char* message)
{
    fputs(message, stderr);
    return -1;
}

int sound_set_params(const WavContainer& container)
{
    SoundState& s = soundState;
    snd_pcm_hw_params_t* raw = nullptr;
    if (snd_pcm_hw_params_malloc(&raw) < 0)
        return fail("Error snd_pcm_hw_params_any\n");
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsDeleter> params(raw);

    if (snd_pcm_hw_params_any(s.handle, raw) < 0)
        return fail("Error snd_pcm_hw_params_any\n");
    if (snd_pcm_hw_params_set_access(s.handle, raw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return fail("Error snd_pcm_hw_params_set_access\n");
    snd_pcm_format_t format;
    if (sound_pcm_format(container, &format) < 0)
        return fail("Error get_snd_pcm_format\n");
    // alsa-lib asserts on SND_PCM_FORMAT_UNKNOWN instead of refusing it, so
    // an unknown sample size is refused here with the same message.
    if (format == SND_PCM_FORMAT_UNKNOWN || snd_pcm_hw_params_set_format(s.handle, raw, format) < 0)
        return fail("Error snd_pcm_hw_params_set_format\n");
    s.format = format;
    if (snd_pcm_hw_params_set_channels(s.handle, raw, container.fmt_channels) < 0)
        return fail("Error snd_pcm_hw_params_set_channels\n");
    s.channels = container.fmt_channels;

    unsigned int rate = container.fmt_sample_rate;
    int dir = 0;
    if (snd_pcm_hw_params_set_rate_near(s.handle, raw, &rate, &dir) < 0)
        return fail("Error snd_pcm_hw_params_set_rate_near\n");
    if (rate != container.fmt_sample_rate)
        fprintf(stderr, "The rate %u Hz is not supported by your hardware.\n ==> Using %u Hz instead.\n",
                container.fmt_sample_rate, rate);

    // Narrows the space before the times are chosen, so that the steps below
    // work in it unchanged. A device that cannot go this small (real hardware
    // has buffers of its own size) keeps its sizes.
    snd_pcm_uframes_t buffer_max = BUFFER_FRAMES_MAX;
    snd_pcm_uframes_t period_max = PERIOD_FRAMES_MAX;
    snd_pcm_hw_params_set_buffer_size_max(s.handle, raw, &buffer_max);
    snd_pcm_hw_params_set_period_size_max(s.handle, raw, &period_max, nullptr);

    unsigned int buffer_time = 0;
    if (snd_pcm_hw_params_get_buffer_time_max(raw, &buffer_time, nullptr) < 0)
        return fail("Error snd_pcm_hw_params_get_buffer_time_max\n");
    buffer_time = std::min(buffer_time, BUFFER_TIME_MAX_US);
    // A quarter of the time asked for, not of what the device grants.
    unsigned int period_time = buffer_time / 4;
    if (snd_pcm_hw_params_set_buffer_time_near(s.handle, raw, &buffer_time, nullptr) < 0)
        return fail("Error snd_pcm_hw_params_set_buffer_time_near\n");
    if (snd_pcm_hw_params_set_period_time_near(s.handle, raw, &period_time, nullptr) < 0)
        return fail("Error snd_pcm_hw_params_set_period_time_near\n");
    if (snd_pcm_hw_params(s.handle, raw) < 0)
        return fail("Error snd_pcm_hw_params(handle, params)\n");

    snd_pcm_hw_params_get_period_size(raw, &s.period_frames, nullptr);
    snd_pcm_hw_params_get_buffer_size(raw, &s.buffer_frames);
    if (s.period_frames == s.buffer_frames) {
        fprintf(stderr, "Can't use period equal to buffer size (%lu == %lu)\n",
                static_cast<unsigned long>(s.period_frames), static_cast<unsigned long>(s.buffer_frames));
        return -1;
    }

    s.bits_per_sample = uint32_t(snd_pcm_format_physical_width(format));
    s.bits_per_frame = s.bits_per_sample * s.channels;
    uint64_t chunk = uint64_t(s.period_frames) * s.bits_per_frame / 8;
    s.data_bytes = container.chunk_length;

    // Whole periods with room to pad the last one, computed so that a large
    // length cannot wrap a 32-bit size_t.
    if (chunk == 0 || chunk > std::numeric_limits<uint32_t>::max())
        return fail("Error malloc: [data_buf]\n");
    s.chunk_bytes = uint32_t(chunk);
    uint64_t size = (uint64_t(s.data_bytes) / s.chunk_bytes + 1) * s.chunk_bytes;
    if (size > std::numeric_limits<size_t>::max())
        return fail("Error malloc: [data_buf]\n");
    s.data_buf.reset(new (std::nothrow) uint8_t[size_t(size)]);
    if (!s.data_buf)
        return fail("Error malloc: [data_buf]\n");
    s.data_buf_size = size_t(size);
    return 0;
}

// Brings a suspended stream back: resume it, pausing before every try so
// that a device that stays suspended is not polled in a tight loop, and
// prepare it again when it will not resume.
static int recover_suspend(snd_pcm_t* handle)
{
    int err = -EAGAIN;
    for (int i = 0; i < RESUME_TRIES && err == -EAGAIN; ++i) {
        std::this_thread::sleep_for(RESUME_PAUSE);
        err = snd_pcm_resume(handle);
    }
    // Some plugins report a resume they cannot do as done.
    if (err < 0 || snd_pcm_state(handle) == SND_PCM_STATE_SUSPENDED)
        err = snd_pcm_prepare(handle);
    return err;
}

snd_pcm_uframes_t sound_write_frames(snd_pcm_uframes_t frames, size_t offset)
{
    SoundState& s = soundState;
    const uint32_t frame_bytes = s.bits_per_frame / 8;
    uint8_t* data = s.data_buf.get() + offset;

    if (frames < s.period_frames) {
        snd_pcm_format_set_silence(s.format, data + frames * frame_bytes,
                                   unsigned((s.period_frames - frames) * s.channels));
        frames = s.period_frames;
    }

    snd_pcm_uframes_t written = 0;
    int failed = 0;  // writes in a row that took no frame
    while (written < frames) {
        snd_pcm_uframes_t left = frames - written;
        snd_pcm_sframes_t r = snd_pcm_writei(s.handle, data, left);
        if (r > 0) {
            failed = 0;
            written += snd_pcm_uframes_t(r);
            data += size_t(r) * frame_bytes;
            if (written == frames)
                break;
        }
        int err = 0;
        const char* line = nullptr;
        if (r >= 0 || r == -EAGAIN)
            line = "<<<<<<<<<<<<<<< snd_pcm_wait >>>>>>>>>>>>>>>\n";
        else if (r == -EPIPE)
            line = "<<<<<<<<<<<<<<< Buffer Underrun >>>>>>>>>>>>>>>\n";
        else if (r == -ESTRPIPE)
            line = "<<<<<<<<<<<<<<< Need suspend >>>>>>>>>>>>>>>\n";
        else
            err = int(r);
        if (line) {
            if (++s.play_failures <= RETRY_LINES_PER_PLAY)
                fputs(line, stderr);
            if (r <= 0 && ++failed >= FAILED_WRITES)
                err = r < 0 ? int(r) : -EAGAIN;
        }
        if (err == 0) {
            if (r >= 0 || r == -EAGAIN)
                snd_pcm_wait(s.handle, 1000);
            else if (r == -EPIPE)
                err = snd_pcm_prepare(s.handle);
            else
                err = recover_suspend(s.handle);
        }
        // A stream that cannot be brought back, or a device that keeps
        // failing, ends the play.
        if (err < 0) {
            fprintf(stderr, "Error snd_pcm_writei: [%s]", snd_strerror(err));
            break;
        }
        if (failed > 1)
            std::this_thread::sleep_for(FAILED_WRITE_PAUSE);
    }
    return written;
}

// Reads up to `size` bytes; fewer only at the end of the file or on an error.
static size_t read_up_to(int fd, uint8_t* buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

static int load_locked(const char* path)
{
    // Whatever is still loaded is released rather than forgotten.
    stop_locked();

    UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        fprintf(stderr, "Error open [%s]\n", path);
        return -1;
    }
    WavContainer header;
    if (WAV_ReadHeader(file.get(), &header) < 0) {
        fprintf(stderr, "Error WAV_Parse [%s]\n", path);
        return -1;
    }
    // The header's length is not believed beyond what the file holds, so a
    // damaged header cannot ask for a huge buffer.
    struct stat st;
    if (fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        uint64_t holds = st.st_size > off_t(sizeof header) ? uint64_t(st.st_size) - sizeof header : 0;
        header.chunk_length = uint32_t(std::min<uint64_t>(header.chunk_length, holds));
    }

    if (snd_pcm_open(&soundState.handle, PCM_DEVICE, SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        soundState.handle = nullptr;
        fprintf(stderr, "Error snd_pcm_open [ %s]\n", PCM_DEVICE);
        return -1;
    }
    if (sound_set_params(header) < 0) {
        fputs("Error set_snd_pcm_params\n", stderr);
        stop_locked();
        return -1;
    }
    // Only what was really read is played.
    soundState.data_bytes = uint32_t(read_up_to(file.get(), soundState.data_buf.get(), soundState.data_bytes));
    return 0;
}

int sound_load(const char* path)
{
    std::lock_guard<std::mutex> lock(soundLock);
    return load_locked(path);
}

int sound_load_effect(int id)
{
    const char* effect;
    switch (id) {
    case SOUND_MOVE:
        effect = PATH_SOUND_MOVE;
        break;
    case SOUND_SELECT:
        effect = PATH_SOUND_SELECT;
        break;
    default:
        return -1;
    }
    std::lock_guard<std::mutex> lock(soundLock);
    stop_locked();
    return load_locked(sys_path(effect).c_str());
}

void sound_play()
{
    std::lock_guard<std::mutex> lock(soundLock);
    SoundState& s = soundState;
    if (!s.handle)
        return;
    s.play_failures = 0;
    size_t offset = 0;
    while (offset < s.data_bytes) {
        size_t bytes = std::min<size_t>(s.data_bytes - offset, s.chunk_bytes);
        snd_pcm_uframes_t frames = bytes * 8 / s.bits_per_frame;
        snd_pcm_uframes_t written = sound_write_frames(frames, offset);
        // A short last chunk comes back as a whole padded period, a failed
        // write as fewer frames: either way the play is over.
        if (written != frames)
            break;
        offset += written * s.bits_per_frame / 8;
    }
    snd_pcm_prepare(s.handle);
}

void sound_stop()
{
    std::lock_guard<std::mutex> lock(soundLock);
    stop_locked();
}

SoundState sound_state_snapshot()
{
    std::lock_guard<std::mutex> lock(soundLock);
    const SoundState& s = soundState;
    SoundState copy;
    copy.handle = s.handle;
    copy.period_frames = s.period_frames;
    copy.buffer_frames = s.buffer_frames;
    copy.format = s.format;
    copy.channels = s.channels;
    copy.chunk_bytes = s.chunk_bytes;
    copy.data_bytes = s.data_bytes;
    copy.bits_per_sample = s.bits_per_sample;
    copy.bits_per_frame = s.bits_per_frame;
    copy.data_buf_size = s.data_buf ? s.data_buf_size : 0;
    copy.play_failures = s.play_failures;
    return copy;
}
