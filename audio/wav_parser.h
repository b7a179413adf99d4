// The WAV header reader: the one simple shape of WAV file that the sound
// player understands, a RIFF "WAVE" file whose 16-byte "fmt " chunk is
// followed directly by the "data" chunk.
#pragma once

#include <bit>
#include <cstdint>

// The first 44 bytes of the file exactly as they lie there. The file and the
// console are both little-endian, so the bytes are read straight into the
// record. The identifiers are kept as the four stored bytes.
struct WavContainer {
    uint32_t file_magic;    // "RIFF"
    uint32_t file_length;   // RIFF chunk length, not examined
    uint32_t file_type;     // "WAVE"
    uint32_t fmt_magic;     // "fmt "
    uint32_t fmt_size;      // 16
    uint16_t fmt_format;    // 1 = integer PCM (checked by the player)
    uint16_t fmt_channels;  // 1 or 2
    uint32_t fmt_sample_rate;
    uint32_t fmt_bytes_p_second;
    uint16_t fmt_blocks_align;
    uint16_t fmt_sample_length;  // bits per sample (checked by the player)
    uint32_t chunk_type;         // "data"
    uint32_t chunk_length;       // sample bytes after the header, untrusted
};

static_assert(sizeof(WavContainer) == 44);
static_assert(std::endian::native == std::endian::little,
              "WavContainer is filled by reading the file's bytes straight into it");

// The four characters as a little-endian 32-bit word, as they are compared
// with the identifiers of a WavContainer.
constexpr uint32_t wav_fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Reads the header from `fd` (open, positioned at the start of the file) into
// `container` and checks it. 0 when acceptable, with the file positioned at
// the first sample byte (offset 44); -1 otherwise, after "Error
// WAV_ReadHeader\n" (short file or read error) or "non standard wav file.\n"
// on standard error. The file is never closed here.
// Precondition: fd >= 0 and container not null; breaking it aborts.
int WAV_ReadHeader(int fd, WavContainer* container);

// The acceptance test on a filled record: 0 when acceptable, otherwise -1
// after "non standard wav file.\n" on standard error.
int WAV_CheckHeader(const WavContainer* container);
