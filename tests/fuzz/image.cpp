// Picture files: the format sniffing, the PNG and JPEG probes and decoders
// (decode_image, and decode_image_xrgb through load_image) and the
// conversion of what they give (load_image), as the launcher loads its
// pictures.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "graphics/image_decode.h"
#include "graphics/surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile& file = fuzz_file();
    file.set(data, size);
    const char* path = file.path().c_str();

    Surface s{}, words{};
    const bool decoded = decode_image(path, &s) == 0;
    if (decoded) {
        FUZZ_CHECK(s.width > 0 && s.height > 0 && s.rgb != nullptr);
        // load_image takes the decoded picture as it is and converts it for
        // the Screen (32 bits while there is none).
        FUZZ_CHECK(load_image(path, &s, 0, 0, 1) == 0);
        FUZZ_CHECK(s.pixels != nullptr && s.rgb == nullptr);
    } else {
        // A failed decode leaves the Surface as it was.
        FUZZ_CHECK(s.rgb == nullptr && s.alpha == nullptr && s.width == 0 && s.height == 0);
    }
    // An empty Surface loaded and converted at once: a JPEG is decoded
    // straight into the Screen's words, and they are the conversion's.
    const bool loaded = load_image(path, &words, 0, 0, 1) == 0;
    FUZZ_CHECK(loaded == decoded);
    if (loaded) {
        FUZZ_CHECK(words.width == s.width && words.height == s.height && words.rgb == nullptr);
        FUZZ_CHECK(std::memcmp(words.pixels, s.pixels, size_t(s.width) * size_t(s.height) * 4) == 0);
    }
    surface_free(&s);
    surface_free(&words);
    return 0;
}
