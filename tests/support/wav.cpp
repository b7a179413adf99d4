/*
 * Builds a WAV file in memory by appending the fields of a WavSpec in file order, without checking
 * that they agree.
 */
#include "support/wav.h"

namespace {

void put_le(Bytes& out, uint64_t v, int n)
{
    // Lowest byte first, and bytes beyond n are dropped: 0x1234 in 2 bytes becomes 34 12.
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void put_id(Bytes& out, const std::string& id)
{
    // Cut or zero-filled to exactly four bytes, so later fields keep their offsets.
    for (size_t i = 0; i < 4; ++i)
        out.push_back(i < id.size() ? uint8_t(id[i]) : 0);
}

}  // namespace

Bytes make_wav(const WavSpec& w)
{
    Bytes out;
    uint32_t fmt_body = 16;
    // Counts what follows the length field: with 100 sample bytes and nothing between, 4 + 8 + 16
    // + 8 + 100 = 136.
    uint64_t riff_len = 4 + 8 + fmt_body + w.between.size() + 8 + w.samples.size();
    put_id(out, w.riff);
    put_le(out, w.riff_length >= 0 ? uint64_t(w.riff_length) : riff_len, 4);
    put_id(out, w.wave);
    put_id(out, w.fmt);
    put_le(out, w.fmt_size, 4);
    put_le(out, w.format, 2);
    put_le(out, w.channels, 2);
    put_le(out, w.rate, 4);
    put_le(out, uint64_t(w.rate) * w.channels * w.bits / 8, 4);
    put_le(out, w.channels * w.bits / 8, 2);
    put_le(out, w.bits, 2);
    out.insert(out.end(), w.between.begin(), w.between.end());
    put_id(out, w.data);
    put_le(out, w.data_length >= 0 ? uint64_t(w.data_length) : w.samples.size(), 4);
    out.insert(out.end(), w.samples.begin(), w.samples.end());
    return out;
}

Bytes ramp(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        // Wraps modulo 2^32, so a given seed repeats the same bytes.
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}
