// A playback PCM for the tests, loaded by alsa-lib as an external plugin
// ("type launcher_fault"). It consumes every frame at once, appends the bytes
// to `file`, records the granted rate in `file`.rate, and answers the writes
// from a script of faults, one word per transfer:
//   ok       take all frames           half     take half, then "again"
//   again    -EAGAIN                   pipe     underrun (-EPIPE)
//   suspend  suspended (-ESTRPIPE)     eio      -EIO
// A word ending in '*' repeats: for ever as far as a sane player can tell,
// but after REPEATS_MAX transfers it turns into "eio", so that a player that
// never gives up fails its test instead of hanging it. After the script,
// every transfer is "ok". Options: rate (fixed rate), periods (fixed period count), resumable
// (whether snd_pcm_resume brings a suspended stream back).
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int REPEATS_MAX = 10000;

struct FaultPcm {
    snd_pcm_ioplug_t io{};
    std::string file;
    int out = -1;
    int poll_pipe[2] = {-1, -1};
    std::vector<std::string> script;
    size_t next = 0;
    bool halved = false;
    int repeats = 0;
    bool resumable = false;
    snd_pcm_uframes_t hw = 0;
};

FaultPcm* self(snd_pcm_ioplug_t* io)
{
    return static_cast<FaultPcm*>(io->private_data);
}

std::string take_word(FaultPcm* f)
{
    if (f->halved) {
        f->halved = false;
        return "again";
    }
    if (f->next >= f->script.size())
        return "ok";
    const std::string& w = f->script[f->next];
    if (!w.empty() && w.back() == '*')
        return ++f->repeats > REPEATS_MAX ? "eio" : w.substr(0, w.size() - 1);
    return f->script[f->next++];
}

int fp_start(snd_pcm_ioplug_t*)
{
    return 0;
}
int fp_stop(snd_pcm_ioplug_t*)
{
    return 0;
}

snd_pcm_sframes_t fp_pointer(snd_pcm_ioplug_t* io)
{
    return snd_pcm_sframes_t(self(io)->hw % io->buffer_size);
}

snd_pcm_sframes_t fp_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                              snd_pcm_uframes_t size)
{
    FaultPcm* f = self(io);
    std::string w = take_word(f);
    if (w == "again")
        return -EAGAIN;
    if (w == "pipe") {
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        return -EPIPE;
    }
    if (w == "suspend") {
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
        return -ESTRPIPE;
    }
    if (w == "eio")
        return -EIO;
    if (w == "half" && size > 1) {
        size /= 2;
        f->halved = true;
    }
    size_t frame = size_t(snd_pcm_format_physical_width(io->format)) * io->channels / 8;
    const char* p = static_cast<const char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    if (f->out >= 0 && write(f->out, p, size * frame) < 0)
        return -EIO;
    f->hw += size;
    return snd_pcm_sframes_t(size);
}

int fp_prepare(snd_pcm_ioplug_t* io)
{
    self(io)->hw = 0;
    return 0;
}

int fp_resume(snd_pcm_ioplug_t* io)
{
    if (self(io)->resumable)
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_PREPARED);
    return 0;
}

int fp_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
    FILE* r = fopen((self(io)->file + ".rate").c_str(), "w");
    if (r) {
        fprintf(r, "%u\n", io->rate);
        fclose(r);
    }
    return 0;
}

int fp_close(snd_pcm_ioplug_t* io)
{
    FaultPcm* f = self(io);
    if (f->out >= 0)
        close(f->out);
    close(f->poll_pipe[0]);
    close(f->poll_pipe[1]);
    delete f;
    return 0;
}

const snd_pcm_ioplug_callback_t CALLBACKS = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = fp_start;
    c.stop = fp_stop;
    c.pointer = fp_pointer;
    c.transfer = fp_transfer;
    c.prepare = fp_prepare;
    c.resume = fp_resume;
    c.hw_params = fp_hw_params;
    c.close = fp_close;
    return c;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(launcher_fault)
{
    (void)root;
    FaultPcm* f = new FaultPcm;
    long rate = 0, periods = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        std::string key = id;
        const char* s = nullptr;
        if (key == "comment" || key == "type" || key == "hint")
            continue;
        if (key == "file" && snd_config_get_string(n, &s) == 0)
            f->file = s;
        else if (key == "faults" && snd_config_get_string(n, &s) == 0) {
            std::istringstream words(s);
            for (std::string w; words >> w;)
                f->script.push_back(w);
        } else if (key == "rate" && snd_config_get_integer(n, &rate) == 0) {
        } else if (key == "periods" && snd_config_get_integer(n, &periods) == 0) {
        } else if (key == "resumable") {
            f->resumable = snd_config_get_bool(n) > 0;
        } else {
            SNDERR("Unknown field %s", id);
            delete f;
            return -EINVAL;
        }
    }
    if (stream != SND_PCM_STREAM_PLAYBACK || pipe(f->poll_pipe) < 0) {
        delete f;
        return -EINVAL;
    }
    if (!f->file.empty())
        f->out = open(f->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    f->io.version = SND_PCM_IOPLUG_VERSION;
    f->io.name = "launcher test faults";
    f->io.callback = &CALLBACKS;
    f->io.private_data = f;
    // The write end of an empty pipe is always ready: the device never
    // keeps a writer waiting.
    f->io.poll_fd = f->poll_pipe[1];
    f->io.poll_events = POLLOUT;
    int err = snd_pcm_ioplug_create(&f->io, name, stream, mode);
    if (err < 0) {
        close(f->poll_pipe[0]);
        close(f->poll_pipe[1]);
        if (f->out >= 0)
            close(f->out);
        delete f;
        return err;
    }
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE};
    snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats);
    snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
    if (rate > 0)
        snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_RATE, unsigned(rate), unsigned(rate));
    else
        snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_RATE, 4000, 192000);
    snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 16, 1 << 20);
    snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 64, 1 << 22);
    if (periods > 0)
        snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIODS, unsigned(periods), unsigned(periods));
    else
        snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    *pcmp = f->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(launcher_fault)
}
