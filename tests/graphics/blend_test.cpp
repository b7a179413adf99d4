// The blend rows: the arithmetic, and every vector row held equal to the
// scalar reference byte for byte; the split rows of decoded R, G, B, A rows.
//
// GRAPHICS_BLEND_CASE=N reruns only random case N and prints its set-up.
// GRAPHICS_BLEND_ROWS="scalar neon" (the cross build sets it for each
// emulated core) names the rows that this processor must offer; on ARM the
// split rows are the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "graphics/blend.h"

namespace {

// Works out one blended pixel without the rows under test, so that a mistake in them cannot hide
// in the expected value. The destination's top byte passes through unchanged, whatever the alpha.
uint32_t expected_blend(uint32_t d, uint8_t r, uint8_t g, uint8_t b, uint32_t a)
{
    // Both products are summed before the one truncating division. Dividing each by itself would
    // lose a unit: for a = 128 and 100 over 100, (12800 + 12700) / 255 is 100, but 50 + 49 is 99.
    auto ch = [&](uint32_t s, int shift) { return ((a * s + (255 - a) * ((d >> shift) & 0xFF)) / 255) << shift; };
    return (d & 0xFF000000u) | ch(r, 16) | ch(g, 8) | ch(b, 0);
}

// The list runs from the scalar row to the fastest, and the last entry must be the one in use. A
// test that switches rows therefore has to put the last one back, or this one fails when it runs
// later.
TEST(BlendRows, FastestRowOfThisProcessorIsChosen)
{
    const std::vector<BlendRowImpl> impls = blend_row_impls();
    ASSERT_FALSE(impls.empty());
    EXPECT_STREQ(impls.front().name, "scalar");
    EXPECT_STREQ(blend_row_name(), impls.back().name);
    if (const char* want = getenv("GRAPHICS_BLEND_ROWS")) {
        std::string names;
        for (const BlendRowImpl& impl : impls)
            names += (names.empty() ? "" : " ") + std::string(impl.name);
        EXPECT_EQ(names, want);
    }
}

TEST(BlendRows, ArithmeticCasesInEveryRow)
{
    // Green and blue of the source are 0 in each case, so want shows the red result in bits 16 to
    // 23 and the fading of the destination in the two lower channels.
    struct Case {
        uint8_t a, src_red;
        uint32_t dst;
        uint32_t want;
    };
    const Case cases[] = {
        {128, 255, 0x00000000, 0x00800000},  // half over black: 128
        {1, 255, 0x5A000000, 0x5A010000},    // rounds down to 1
        {254, 0, 0xA5FFFFFF, 0xA5010101},    // 255 * 1 / 255 on every channel
        {255, 200, 0x12345678, 0x12C80000},  // opaque: the source exactly
        {0, 200, 0x12345678, 0x12345678},    // transparent: untouched
    };
    for (const BlendRowImpl& impl : blend_row_impls()) {
        for (const Case& c : cases) {
            // 37 equal pixels reach the wide bodies and the tails alike.
            const int n = 37;
            std::vector<uint8_t> rgb, alpha(n, c.a);
            for (int i = 0; i < n; ++i)
                rgb.insert(rgb.end(), {c.src_red, 0, 0});
            std::vector<uint32_t> dst(n, c.dst);
            impl.fn(dst.data(), rgb.data(), alpha.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(dst[i], c.want) << impl.name << " a=" << int(c.a) << " pixel " << i;
        }
    }
}

// Holds each row to expected_blend rather than to the scalar row, so the scalar row is itself
// checked here. The random test below can then use it as the reference.
TEST(BlendRows, EveryAlphaSourceAndDestinationByte)
{
    // All 65536 (alpha, source) pairs over each destination byte value.
    std::vector<uint8_t> rgb(65536 * 3), alpha(65536);
    // The high byte of i is the alpha and the low byte drives the sources: i = 0x80FF gives alpha
    // 128, red 255, green 0, blue 249. Since 255 - i and i * 7 also run through all 256 byte
    // values as the low byte does, each channel meets each alpha with each source byte.
    for (uint32_t i = 0; i < 65536; ++i) {
        alpha[i] = uint8_t(i >> 8);
        rgb[3 * i] = uint8_t(i);
        rgb[3 * i + 1] = uint8_t(255 - i);
        rgb[3 * i + 2] = uint8_t(i * 7);
    }
    std::vector<uint32_t> dst(65536);
    for (const BlendRowImpl& impl : blend_row_impls()) {
        // Steps of 3 from 0 to 255 make 86 destination words, each blended under all 65536 pixels.
        for (uint32_t d = 0; d < 256; d += 3) {
            // The channels get different values so that a swapped channel shows, and the top byte
            // varies so that a row which clears or sets it is caught. For d = 3 the word is
            // 0x5903FC27.
            const uint32_t word = ((d ^ 0x5A) << 24) | (d << 16) | ((255 - d) << 8) | ((d * 13) & 0xFF);
            // The blend works in place, so the background has to be laid anew before each call.
            std::fill(dst.begin(), dst.end(), word);
            impl.fn(dst.data(), rgb.data(), alpha.data(), 65536);
            for (uint32_t i = 0; i < 65536; ++i) {
                const uint32_t want = expected_blend(word, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alpha[i]);
                ASSERT_EQ(dst[i], want) << impl.name << " d=" << d << " a=" << (i >> 8) << " i=" << i;
            }
        }
    }
}

// KIND_COUNT is the bound of the random choice, so a new kind belongs before it. make_alpha treats
// a kind without its own case as OPAQUE.
enum AlphaKind { RANDOM, ICON, ZERO, OPAQUE, KIND_COUNT };

// Fills n alpha bytes run by run, the last run cut off at n; n = 0 gives an empty vector. It draws
// from the caller's generator, so a change in the number or order of draws changes what the
// numbered cases contain.
std::vector<uint8_t> make_alpha(std::mt19937& rng, AlphaKind kind, int n)
{
    std::vector<uint8_t> a(n);
    int i = 0;
    while (i < n) {
        int run = 1 + int(rng() % 40);
        uint8_t v = 0;
        switch (kind) {
        case RANDOM:
            run = 1;
            v = uint8_t(rng());
            break;
        case ICON: {
            // Of ten draws on average five start a run of 0, four a run of 255 and one a short
            // edge of 1 to 3 pixels with a random alpha. Vector blocks thus meet uniform and mixed
            // alphas.
            const uint32_t r = rng() % 10;  // mostly runs of 0 and 255, some edges
            v = r < 5 ? 0 : r < 9 ? 255 : uint8_t(rng());
            if (r == 9)
                run = 1 + int(rng() % 3);
            break;
        }
        case ZERO:
            v = 0;
            break;
        default:
            v = 255;
            break;
        }
        for (int k = 0; k < run && i < n; ++k)
            a[i++] = v;
    }
    return a;
}

TEST(BlendRows, VectorRowsEqualScalarOnRandomRows)
{
    const char* only = getenv("GRAPHICS_BLEND_CASE");
    const int cases = 3000;
    for (int c = 0; c < cases; ++c) {
        if (only && atoi(only) != c)
            continue;
        // Each case seeds its own generator from its number, so a case rerun alone gets the same
        // data as in the full run.
        std::mt19937 rng(0xB1E4D + c);
        // Widths are 0 to 299. With 0 the source vectors are empty and their data() may be null,
        // which a row has to accept.
        const int n = int(rng() % 300);
        const int lead = int(rng() % 4);  // unaligned destinations
        const AlphaKind kind = AlphaKind(rng() % KIND_COUNT);
        std::vector<uint8_t> rgb(size_t(n) * 3), alpha = make_alpha(rng, kind, n);
        for (auto& b : rgb)
            b = uint8_t(rng());
        // Holds lead words before the row and one after it. The comparison below covers the whole
        // buffer, so a write outside the n pixels fails the test as well.
        std::vector<uint32_t> ref(n + lead + 1);
        for (auto& w : ref)
            w = rng();
        if (only)
            printf("case %d: n=%d lead=%d kind=%d\n", c, n, lead, int(kind));
        std::vector<uint32_t> want = ref;
        blend_row_scalar(want.data() + lead, rgb.data(), alpha.data(), n);
        for (const BlendRowImpl& impl : blend_row_impls()) {
            std::vector<uint32_t> got = ref;
            impl.fn(got.data() + lead, rgb.data(), alpha.data(), n);
            ASSERT_EQ(got, want) << impl.name << " differs in case " << c << " (rerun with GRAPHICS_BLEND_CASE=" << c
                                 << ")";
        }
    }
}

TEST(BlendRows, RowsStepAndOffsetTouchOnlyTheRectangle)
{
    // 3 rows of 2 pixels at x = 1 in rows of 5 words: the rest stays.
    const uint32_t bg = 0x11223344;
    std::vector<uint32_t> blended(15, bg), copied(15, bg);
    const uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 1, 2, 3, 4, 5, 6};
    const uint8_t alpha[] = {255, 255, 255, 255, 255, 0};
    // The arguments after the sources are the row count, the width, the destination step in words
    // and the start offset in bytes: 4 bytes is x = 1. The sources are packed, 2 pixels a row
    // without gaps.
    blend_rows(blended.data(), rgb, 3, 2, 5, 4, alpha);
    const uint32_t words[] = {1, 2, 3, 4, 5, 6};
    // Copying replaces whole words, top byte included, while blending keeps the 0x11 of the
    // background.
    copy_rows(copied.data(), reinterpret_cast<const uint8_t*>(words), 3, 2, 5, 4);
    // The last pixel has alpha 0, so its place keeps bg although its source is 4, 5, 6.
    const uint32_t want_blend[] = {bg, 0x11FF0000, 0x1100FF00, bg, bg,  //
                                   bg, 0x110000FF, 0x110A141E, bg, bg,  //
                                   bg, 0x11010203, bg,         bg, bg};
    const uint32_t want_copy[] = {bg, 1, 2, bg, bg, bg, 3, 4, bg, bg, bg, 5, 6, bg, bg};
    EXPECT_EQ(blended, std::vector<uint32_t>(std::begin(want_blend), std::end(want_blend)));
    EXPECT_EQ(copied, std::vector<uint32_t>(std::begin(want_copy), std::end(want_copy)));
}

TEST(BlendRows, ChosenRowServesBlendRows)
{
    // 40 rows of 37 pixels at x = 3 in rows of 45 words, random alpha.
    std::mt19937 rng(5);
    const int w = 37, h = 40, step = 45;
    std::vector<uint8_t> rgb(size_t(w) * h * 3), alpha(size_t(w) * h);
    for (auto& b : rgb)
        b = uint8_t(rng());
    // About a third of the alphas are exactly 0 or 255, the rest any byte.
    for (auto& b : alpha)
        b = uint8_t(rng() % 3 == 0 ? 255 * (rng() & 1) : rng());
    std::vector<uint32_t> bg(size_t(step) * h);
    for (auto& v : bg)
        v = rng();
    std::vector<uint32_t> want = bg;
    // The expected picture is built one scalar row at a time: the destination advances by step
    // words, the packed sources by w pixels, and the 3 words before and 5 after each row stay as
    // they were.
    for (int y = 0; y < h; ++y)
        blend_row_scalar(want.data() + size_t(y) * step + 3, rgb.data() + size_t(y) * w * 3,
                         alpha.data() + size_t(y) * w, w);
    const std::vector<BlendRowImpl> impls = blend_row_impls();
    for (const BlendRowImpl& impl : impls) {
        // Changes the row that blend_rows uses from here on, beyond this test, so the fastest is
        // selected again at the end.
        ASSERT_TRUE(blend_row_use(impl.name));
        std::vector<uint32_t> got = bg;
        blend_rows(got.data(), rgb.data(), h, w, step, 12, alpha.data());
        EXPECT_EQ(got, want) << impl.name;
    }
    EXPECT_FALSE(blend_row_use("no-such-row"));
    ASSERT_TRUE(blend_row_use(impls.back().name));
    EXPECT_STREQ(blend_row_name(), impls.back().name);
}

// Every split row, and split_row itself, gives each pixel's colour bytes and
// alpha byte at their places and writes nothing beyond the two planes, at
// every length around the vector steps (16 pixels, and the 2 more that the
// AVX2 step needs) and at a picture's width.
TEST(SplitRows, EveryRowSplitsExactlyAndStaysInsideThePlanes)
{
    std::vector<SplitRowImpl> impls = split_row_impls();
    ASSERT_FALSE(impls.empty());
    EXPECT_STREQ(impls.front().name, "scalar");
#if defined(__arm__)
    if (const char* want = getenv("GRAPHICS_BLEND_ROWS")) {
        std::string names;
        for (const SplitRowImpl& impl : impls)
            names += (names.empty() ? "" : " ") + std::string(impl.name);
        EXPECT_EQ(names, want);
    }
#endif
    // Puts the public entry point through the same checks as the rows it can stand for.
    impls.push_back({"split_row", split_row});
    std::mt19937 rng(11);
    std::vector<int> lengths;
    // Up to 52 pixels gives three full steps of 16 with every tail from 0 to 4 after the third,
    // and all tails after the first two.
    for (int n = 0; n <= 52; ++n)
        lengths.push_back(n);
    lengths.push_back(250);
    // Bytes behind each plane, wide enough to show a vector store that runs over the end. They
    // must still hold fill after the call.
    const size_t guard = 64;
    const uint8_t fill = 0xA5;
    for (const SplitRowImpl& impl : impls) {
        for (int n : lengths) {
            std::vector<uint8_t> rgba(size_t(n) * 4);
            for (auto& b : rgba)
                b = uint8_t(rng());
            std::vector<uint8_t> rgb(size_t(n) * 3 + guard, fill), alpha(size_t(n) + guard, fill);
            impl.fn(rgba.data(), rgb.data(), alpha.data(), n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(rgb[3 * i], rgba[4 * i]) << impl.name << " n=" << n << " pixel " << i;
                ASSERT_EQ(rgb[3 * i + 1], rgba[4 * i + 1]) << impl.name << " n=" << n << " pixel " << i;
                ASSERT_EQ(rgb[3 * i + 2], rgba[4 * i + 2]) << impl.name << " n=" << n << " pixel " << i;
                ASSERT_EQ(alpha[i], rgba[4 * i + 3]) << impl.name << " n=" << n << " pixel " << i;
            }
            for (size_t i = size_t(n) * 3; i < rgb.size(); ++i)
                ASSERT_EQ(rgb[i], fill) << impl.name << " n=" << n << ": colour byte " << i << " written";
            for (size_t i = size_t(n); i < alpha.size(); ++i)
                ASSERT_EQ(alpha[i], fill) << impl.name << " n=" << n << ": alpha byte " << i << " written";
        }
    }
}

}  // namespace

// --- text rows ---------------------------------------------------------------

// The text drawing's rule for one word, written out from its description.
uint32_t expected_text(uint32_t c, uint32_t coverage, uint32_t d)
{
    const uint32_t ca = c >> 24;
    // The colour's own alpha scales the coverage, rounding down: coverage 128 with alpha 128 gives
    // 16384 / 255 = 64.
    const uint32_t a = ca == 255 ? coverage : coverage * ca / 255;
    if (a == 255)
        return c;
    // Needed for the top byte: an untouched pixel keeps the destination's, while the path below
    // would give it the colour's. A faint colour gets here too, as alpha 1 with coverage 254 makes
    // 0.
    if (a == 0)
        return d;
    // A partly covered pixel takes the colour's top byte, unlike the image blend, which keeps the
    // destination's.
    uint32_t out = c & 0xFF000000u;
    for (int s = 0; s < 24; s += 8)
        out |= (((255 - a) * ((d >> s) & 0xFF) + a * ((c >> s) & 0xFF)) / 255) << s;
    return out;
}

TEST(TextRows, FastestRowOfThisProcessorIsChosen)
{
    const std::vector<TextRowImpl> impls = text_row_impls();
    ASSERT_FALSE(impls.empty());
    EXPECT_STREQ(impls.front().name, "scalar");
    EXPECT_STREQ(text_row_name(), impls.back().name);
    if (const char* want = getenv("GRAPHICS_TEXT_ROWS")) {
        std::string names;
        for (const TextRowImpl& impl : impls)
            names += (names.empty() ? "" : " ") + std::string(impl.name);
        EXPECT_EQ(names, want);
    }
    EXPECT_FALSE(text_row_use("no-such-row"));
    // The list ends with the fastest row, so this loop also leaves that one selected for the tests
    // that follow.
    for (const TextRowImpl& impl : impls) {
        ASSERT_TRUE(text_row_use(impl.name));
        EXPECT_EQ(text_row_fn(), impl.fn);
    }
    EXPECT_STREQ(text_row_name(), impls.back().name);
}

// Every coverage byte over every destination byte (on each channel and the
// top byte), in colours of every kind of alpha, against the rule itself.
TEST(TextRows, EveryCoverageAndDestinationByteInEveryRow)
{
    const int n = 65536;
    std::vector<uint8_t> coverage(n);
    std::vector<uint32_t> ref(n);
    // The low byte of i is the coverage and the high byte the destination value: i = 0x0380 puts
    // coverage 128 over 0x5903FC15.
    for (int i = 0; i < n; ++i) {
        coverage[i] = uint8_t(i);
        const uint32_t v = uint32_t(i >> 8);
        ref[i] = (v ^ 0x5A) << 24 | v << 16 | (255 - v) << 8 | (v * 7 & 0xFF);
    }
    // 255 leaves the coverage unscaled and 254 is the nearest value that scales it. With 1 just
    // coverage 255 still has an effect, and with 0 each word must stay as it was.
    for (uint32_t ca : {255u, 254u, 128u, 127u, 1u, 0u}) {
        for (uint32_t rgb : {0xFFFFFFu, 0x000000u, 0xFF0080u, 0x3C91E2u}) {
            const uint32_t c = ca << 24 | rgb;
            for (const TextRowImpl& impl : text_row_impls()) {
                std::vector<uint32_t> got = ref;
                // One row of n pixels, so both steps may be 0.
                impl.fn(got.data(), 0, coverage.data(), 0, c, n, 1);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(got[i], expected_text(c, coverage[i], ref[i]))
                        << impl.name << " colour " << std::hex << c << " coverage " << std::dec << (i & 255) << " over "
                        << std::hex << ref[i];
            }
        }
    }
}

// Random blocks of 1 to 3 rows at every width around the vector steps, from
// unaligned starts, with coverage all 0, all 255, partial, and runs of each:
// every row gives the scalar row's words and writes nothing beside its
// n words a row.
TEST(TextRows, VectorRowsEqualScalarOnRandomRows)
{
    // The variable is shared with the blend test, so a rerun of one case runs that number in both
    // tests unless a test filter picks one.
    const char* only = getenv("GRAPHICS_BLEND_CASE");
    for (int c = 0; c < 4000; ++c) {
        if (only && atoi(only) != c)
            continue;
        std::mt19937 rng(0x7E47 + c);
        // The first 80 cases go through widths 0 to 39 twice, so these are met whatever the
        // generator gives; later ones are random up to 79.
        const int n = c < 80 ? c % 40 : int(rng() % 80);
        const int rows = 1 + int(rng() % 3);
        const int lead = int(rng() % 4);
        const int kind = int(rng() % 5);
        // cstep counts bytes and dstep words. Each destination row has at least 2 words after its
        // pixels: with n = 5 and lead = 3, dstep is 10 or more and the pixels are words 3 to 7.
        const ptrdiff_t cstep = n + 8 + int(rng() % 5), dstep = n + lead + 2 + int(rng() % 3);
        std::vector<uint8_t> coverage(size_t(cstep) * rows);
        int run = 0, value = 0;
        for (auto& b : coverage) {
            if (kind == 0)
                b = 0;
            else if (kind == 1)
                b = 255;
            else if (kind == 2)
                b = uint8_t(rng());
            else {
                // A drawn run of 2 covers 3 bytes, the one that draws it and two more, so runs are
                // 1 to 12 long. They carry on across row ends.
                if (run-- <= 0) {
                    run = int(rng() % 12);
                    value = int(rng() % 3);
                }
                // In a run of the third sort each byte is drawn anew, so it is partial coverage
                // and not one repeated value.
                b = value == 0 ? 0 : value == 1 ? 255 : uint8_t(rng());
            }
        }
        const uint32_t ca = rng() % 3 == 0 ? uint32_t(rng() & 0xFF) : 255u;
        const uint32_t colour = ca << 24 | (rng() & 0xFFFFFF);
        std::vector<uint32_t> ref(size_t(dstep) * rows);
        for (auto& w : ref)
            w = rng();
        if (only)
            printf("case %d: n=%d rows=%d lead=%d kind=%d colour=%08x\n", c, n, rows, lead, kind, colour);
        std::vector<uint32_t> want = ref;
        // The scalar row is first held to expected_text, pixel by pixel, before the other rows are
        // compared with it.
        text_row_scalar(want.data() + lead, dstep, coverage.data(), cstep, colour, n, rows);
        for (int y = 0; y < rows; ++y)
            for (int i = 0; i < n; ++i) {
                const size_t d = size_t(y) * dstep + lead + i;
                ASSERT_EQ(want[d], expected_text(colour, coverage[size_t(y) * cstep + i], ref[d])) << "case " << c;
            }
        for (const TextRowImpl& impl : text_row_impls()) {
            std::vector<uint32_t> got = ref;
            impl.fn(got.data() + lead, dstep, coverage.data(), cstep, colour, n, rows);
            // Compares the gaps between rows and the lead words too, so a stray write fails like a
            // wrong pixel.
            ASSERT_EQ(got, want) << impl.name << " differs in case " << c << " (rerun with GRAPHICS_BLEND_CASE=" << c
                                 << ")";
        }
    }
}
