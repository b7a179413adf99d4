// Speed of the graphics hot paths, with pixman's OVER and a plain memcpy of
// one frame measured in the same run as baselines. Compare the figures as
// ratios within one run.
//
// GRAPHICS_BLEND_IMPL=sse2 (or any row name of blend_row_impls) makes the
// blend_rows and menu figures use that row instead of the fastest one.
//
// Pictures: background.jpg and game_0.png from the resource images directory
// (GRAPHICS_BENCH_RES, else the tree's res/images/), generated when absent.
#include <benchmark/benchmark.h>

#include <pixman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "display/screen.h"
#include "graphics/blend.h"
#include "graphics/draw.h"
#include "graphics/font.h"
#include "graphics/image_decode.h"
#include "graphics/support.h"
#include "graphics/surface.h"

namespace {

constexpr int SW = 1280, SH = 720;  // the console's screen
constexpr int GW = 260, GH = 215;   // a menu game picture

// Every benchmark shares this one buffer. The static vector is never resized, so pointers taken
// from it stay valid between runs. Its pixels are not reset either: each blend pass lands on what
// the pass before left.
std::vector<uint32_t>& frame()
{
    static std::vector<uint32_t> f(size_t(SW) * SH + 1, 0xFF203040);
    return f;
}

// Makes the drawing library's screen the shared buffer. The whole Screen is cleared first, so no
// field of an earlier set-up survives. Benchmarks that draw through the library call this before
// drawing; the blend and memcpy ones address frame() directly.
void use_frame()
{
    Screen* s = fb_get_screen();
    *s = Screen{};
    s->pixels = frame().data();
    s->width = s->var.xres = SW;
    s->height = s->var.yres = SH;
    s->var.bits_per_pixel = 32;
    // In bytes, not pixels: 1280 * 4 = 5120.
    s->fix.line_length = SW * 4;
}

// The values travel as the third benchmark argument, shown under the name "icon", so random must
// stay 0 and icon 1.
enum AlphaKind { RANDOM_ALPHA, ICON_ALPHA };

// A picture of w x h: random colours with random alpha, or an icon: a rounded
// card that is opaque inside, transparent outside, with a soft 2-pixel rim.
struct Picture {
    int w, h;
    // Straight colours, three bytes a pixel, and one alpha byte a pixel, both without row padding.
    std::vector<uint8_t> rgb, alpha;
    std::vector<uint32_t> premultiplied;  // a8r8g8b8 for pixman
};

// The seeds are fixed, so a given size and kind yields the same picture on every run and the
// figures of two runs describe the same work.
Picture make_picture(int w, int h, AlphaKind kind)
{
    Picture p{w, h, random_bytes(size_t(w) * h * 3, 7), {}, {}};
    p.alpha.resize(size_t(w) * h);
    std::mt19937 rng(11);
    const double r = 24, mx = w * 0.1, my = h * 0.1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t a = uint8_t(rng());
            if (kind == ICON_ALPHA) {
                // Distance outside the rounded rectangle [mx, w - mx] x [my, h - my].
                const double dx = std::max({mx + r - x, x - (w - mx - r), 0.0});
                const double dy = std::max({my + r - y, y - (h - my - r), 0.0});
                // Negative inside the card, 0 on its edge. Beside a straight side one of dx and dy
                // is 0, so the root matters only at the corners.
                const double d = std::sqrt(dx * dx + dy * dy) - r;
                // For w = 260 the left edge is at 26. On a middle row x = 30 gives d = -4 and
                // alpha 255, x = 27 gives d = -1 and alpha 127, and x = 26 gives d = 0 and alpha
                // 0.
                a = d <= -2 ? 255 : d >= 0 ? 0 : uint8_t(-d * 127.5);
            }
            p.alpha[size_t(y) * w + x] = a;
        }
    p.premultiplied.resize(size_t(w) * h);
    for (size_t i = 0; i < p.premultiplied.size(); ++i) {
        const uint32_t a = p.alpha[i];
        // Divides by 255 to the nearest integer: c = 200 under a = 128 becomes 25727 / 255 = 100.
        // Alpha 255 leaves c as it is and alpha 0 gives 0.
        auto pm = [&](uint32_t c) { return (c * a + 127) / 255; };
        p.premultiplied[i] = a << 24 | pm(p.rgb[3 * i]) << 16 | pm(p.rgb[3 * i + 1]) << 8 | pm(p.rgb[3 * i + 2]);
    }
    return p;
}

// Builds each picture once, because the library may call a benchmark function several times while
// it settles the iteration count. The reference is good only until a call adds another picture,
// which can move the vector's entries; callers fetch one and finish with it.
const Picture& picture(int w, int h, AlphaKind kind)
{
    static std::vector<std::pair<std::tuple<int, int, int>, Picture>> cache;
    for (auto& [k, p] : cache)
        if (k == std::make_tuple(w, h, int(kind)))
            return p;
    cache.emplace_back(std::make_tuple(w, h, int(kind)), make_picture(w, h, kind));
    return cache.back().second;
}

// Times one row function directly, without the row selection behind blend_rows, so
// GRAPHICS_BLEND_IMPL does not change these figures.
void blend_with(benchmark::State& state, BlendRowFn fn)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const Picture& p = picture(w, h, AlphaKind(state.range(2)));
    const int x = (SW - w) / 2, y = (SH - h) / 2;
    for (auto _ : state) {
        // The picture is centred: 260x215 starts at x = 510, y = 252, which is pixel 252 * 1280 +
        // 510 = 323070.
        uint32_t* dst = frame().data() + size_t(y) * SW + x;
        for (int r = 0; r < h; ++r)
            fn(dst + size_t(r) * SW, p.rgb.data() + size_t(r) * w * 3, p.alpha.data() + size_t(r) * w, w);
        // Makes the compiler treat the written pixels as observed, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    // An item is a pixel, which makes the rates of both picture sizes comparable.
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void BM_BlendRows(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const Picture& p = picture(w, h, AlphaKind(state.range(2)));
    for (auto _ : state) {
        // The destination is the start of the first row; the horizontal offset is passed apart
        // from it and in bytes, 510 * 4 = 2040 for the menu picture.
        blend_rows(frame().data() + size_t((SH - h) / 2) * SW, p.rgb.data(), h, w, SW, (SW - w) / 2 * 4,
                   p.alpha.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void BM_PixmanOver(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const Picture& p = picture(w, h, AlphaKind(state.range(2)));
    // pixman wraps this memory without copying it, so the picture must outlive the image. The cast
    // only satisfies the signature, as OVER just reads its source.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, const_cast<uint32_t*>(p.premultiplied.data()),
                                                   w * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, SW, SH, frame().data(), SW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, (SW - w) / 2, (SH - h) / 2, w, h);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// The blend benchmarks read these by position: width, height, alpha kind.
void sizes(benchmark::internal::Benchmark* b)
{
    for (int kind : {RANDOM_ALPHA, ICON_ALPHA}) {
        b->Args({GW, GH, kind});
        b->Args({SW, SH, kind});
    }
    b->ArgNames({"w", "h", "icon"});
}

std::string res_dir()
{
    const char* env = getenv("GRAPHICS_BENCH_RES");
    // An empty variable counts as unset. File names are appended directly, so the directory must
    // end in a slash.
    return env && *env ? env : GRAPHICS_BENCH_RES;
}

bool exists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// The real background and game picture when present, else generated ones.
struct Pictures {
    TempDir dir;
    std::string background, game;
    Pictures()
    {
        background = res_dir() + "background.jpg";
        game = res_dir() + "game_0.png";
        // Each picture is checked by itself, so a real one can be paired with a generated one.
        if (!exists(background)) {
            background = dir / "background.jpg";
            std::vector<uint8_t> rgb(size_t(SW) * SH * 3);
            for (int y = 0; y < SH; ++y)
                for (int x = 0; x < SW; ++x) {
                    uint8_t* px = rgb.data() + (size_t(y) * SW + x) * 3;
                    px[0] = uint8_t(x / 5);
                    px[1] = uint8_t(y / 3);
                    // The remainder adds fine texture to the gradient. The sum may pass 255 and
                    // wrap: the last pixel gives 249 + 8 = 257, stored as 1.
                    px[2] = uint8_t((x + y) / 8 + ((x * 7 + y * 3) % 13));
                }
            write_jpeg(background, SW, SH, rgb);
        }
        if (!exists(game)) {
            game = dir / "game_0.png";
            const Picture& p = picture(GW, GH, ICON_ALPHA);
            PngPicture s;
            s.width = GW;
            s.height = GH;
            // PNG colour type 6 is R, G, B, A, hence four samples a pixel below.
            s.colour_type = 6;
            for (size_t i = 0; i < p.alpha.size(); ++i)
                s.samples.insert(s.samples.end(), {uint8_t(i % 251), uint8_t(i / GW), 90, p.alpha[i]});
            write_png(game, s);
        }
    }
};

Pictures& pictures()
{
    static Pictures p;
    return p;
}

void BM_DecodeImage(benchmark::State& state)
{
    // The first call may generate the files, so it has to stay outside the timed loop.
    const std::string& path = state.range(0) ? pictures().game : pictures().background;
    for (auto _ : state) {
        Surface s{};
        if (decode_image(path.c_str(), &s) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        // Freed within the loop, so a figure covers allocation, decoding and release.
        surface_free(&s);
    }
    state.SetLabel(path.substr(path.rfind('/') + 1));
}

void BM_MenuRedraw(benchmark::State& state)
{
    use_frame();
    Surface bg{}, game{};
    if (load_image(pictures().background.c_str(), &bg, 0, 0, 1) != 0 ||
        load_image(pictures().game.c_str(), &game, 100, 200, 0) != 0) {
        state.SkipWithError("pictures not loaded");
        return;
    }
    if (bg.width != SW || bg.height != SH)
        state.SetLabel("background is not screen-sized");
    for (auto _ : state) {
        // The background goes down first because the game picture blends onto it; a screen-sized
        // one also gives every pass the same starting pixels.
        blit_fullscreen(&bg);
        blit_image(&game);
        benchmark::ClobberMemory();
    }
    surface_free(&bg);
    surface_free(&game);
}

void BM_BlitFullscreen(benchmark::State& state)
{
    use_frame();
    Surface bg{};
    if (load_image(pictures().background.c_str(), &bg, 0, 0, 1) != 0) {
        state.SkipWithError("background not loaded");
        return;
    }
    for (auto _ : state) {
        blit_fullscreen(&bg);
        benchmark::ClobberMemory();
    }
    surface_free(&bg);
    // Counts a whole frame, 3,686,400 bytes, as BM_MemcpyFrame does, so the two rates can be
    // divided.
    state.SetBytesProcessed(state.iterations() * int64_t(SW) * SH * 4);
}

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<uint32_t> src(size_t(SW) * SH, 0x00102030);
    for (auto _ : state) {
        std::memcpy(frame().data(), src.data(), src.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(SW) * SH * 4);
}

void BM_DrawText(benchmark::State& state)
{
    use_frame();
    static bool ready = false;
    // The function runs more than once, for both alphas and for calibration, but the library is
    // initialised once per process.
    if (!ready) {
        graphics_init(fb_get_screen());  // the built-in font unless a font root is set
        ready = true;
    }
    set_colour(255, 255, 255, uint8_t(state.range(0)));
    const char* line = "Micro SD Card Mounted - Local Storage 0123";
    for (auto _ : state) {
        draw_text(line, -1, -1, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(strlen(line)));
}

}  // namespace

BENCHMARK(BM_MemcpyFrame);
BENCHMARK(BM_BlitFullscreen);
BENCHMARK(BM_MenuRedraw);
BENCHMARK(BM_BlendRows)->Apply(sizes);
BENCHMARK(BM_PixmanOver)->Apply(sizes);
BENCHMARK(BM_DecodeImage)->Arg(0)->Arg(1)->ArgName("game_png");
BENCHMARK(BM_DrawText)->Arg(255)->Arg(128)->ArgName("alpha");

int main(int argc, char** argv)
{
    use_frame();
    // An unknown row name ends the program, so figures are never reported for a row other than the
    // one asked for.
    if (const char* impl = getenv("GRAPHICS_BLEND_IMPL"); impl && *impl && !blend_row_use(impl)) {
        fprintf(stderr, "GRAPHICS_BLEND_IMPL: no blend row named %s here\n", impl);
        return 1;
    }
    // The available rows are known only at run time, so they are registered here, and before the
    // run starts, giving names such as BM_BlendRow_sse2.
    for (const BlendRowImpl& impl : blend_row_impls())
        benchmark::RegisterBenchmark((std::string("BM_BlendRow_") + impl.name).c_str(), blend_with, impl.fn)
            ->Apply(sizes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
