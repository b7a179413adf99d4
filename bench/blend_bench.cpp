// The blend rows against pixman's OVER, in one run, on the pictures the menu
// blends: every row of blend_row_impls() through blend_rows (the loop behind
// the blits), and pixman_image_composite32 with PIXMAN_OP_OVER of the same
// picture, premultiplied, onto an x8r8g8b8 frame. A plain program rather than
// a Google Benchmark one so that the console build has it too: under qemu-arm
// it compares the NEON and scalar rows with pixman's own NEON path.
//
//   blend_bench [--rounds N] [--res DIR]
//
// Prints, per picture and contestant, the median time of one blend of the
// whole picture over N interleaved rounds and its speed against pixman
// (pixman's time / the row's time: above 1 the row is faster). Under an
// emulator only the ratios mean anything.
#include <pixman.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "graphics/blend.h"
#include "graphics/image_decode.h"
#include "graphics/surface.h"

namespace {

constexpr int SW = 1280, SH = 720;  // the console's screen

struct Picture {
    std::string name;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb, alpha;
    std::vector<uint32_t> premultiplied;  // a8r8g8b8 for pixman
};

void premultiply(Picture* p)
{
    p->premultiplied.resize(p->alpha.size());
    for (size_t i = 0; i < p->alpha.size(); ++i) {
        const uint32_t a = p->alpha[i];
        auto pm = [&](uint32_t c) { return (c * a + 127) / 255; };
        p->premultiplied[i] = a << 24 | pm(p->rgb[3 * i]) << 16 | pm(p->rgb[3 * i + 1]) << 8 | pm(p->rgb[3 * i + 2]);
    }
}

// Random colours under random alpha, or under an icon's alpha: a rounded card,
// opaque inside, transparent outside, with a soft 2-pixel rim.
Picture synthetic(int w, int h, bool icon)
{
    Picture p{icon ? "icon alpha" : "random alpha", w, h, {}, {}, {}};
    std::mt19937 rng(7);
    p.rgb.resize(size_t(w) * h * 3);
    for (auto& b : p.rgb)
        b = uint8_t(rng());
    p.alpha.resize(size_t(w) * h);
    const double r = 24, mx = w * 0.1, my = h * 0.1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t a = uint8_t(rng());
            if (icon) {
                const double dx = std::max({mx + r - x, x - (w - mx - r), 0.0});
                const double dy = std::max({my + r - y, y - (h - my - r), 0.0});
                const double d = std::sqrt(dx * dx + dy * dy) - r;
                a = d <= -2 ? 255 : d >= 0 ? 0 : uint8_t(-d * 127.5);
            }
            p.alpha[size_t(y) * w + x] = a;
        }
    premultiply(&p);
    return p;
}

// A game picture of the resource set, when it is there and has transparency.
bool game_picture(const std::string& path, Picture* p)
{
    Surface s{};
    if (decode_image(path.c_str(), &s) != 0)
        return false;
    const bool ok = s.alpha && s.width <= SW && s.height <= SH;
    if (ok) {
        const size_t n = size_t(s.width) * size_t(s.height);
        p->name = path.substr(path.rfind('/') + 1);
        p->w = s.width;
        p->h = s.height;
        p->rgb.assign(s.rgb, s.rgb + n * 3);
        p->alpha.assign(s.alpha, s.alpha + n);
        premultiply(p);
    }
    free(s.rgb);
    free(s.alpha);
    return ok;
}

double now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

struct Contestant {
    std::string name;
    std::function<void()> prepare, run;
    int reps = 1;
    std::vector<double> ns;  // per blend of the picture, one a round
};

// Enough repetitions for a sample of about `target` ns.
int calibrate(const std::function<void()>& run, double target)
{
    int reps = 1;
    for (;;) {
        const double t0 = now_ns();
        for (int i = 0; i < reps; ++i)
            run();
        const double t = now_ns() - t0;
        if (t >= target || reps >= (1 << 20))
            return t >= target ? std::max(1, int(reps * target / t)) : reps;
        reps *= 4;
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void measure(const Picture& p, std::vector<uint32_t>& frame, int rounds)
{
    const int x = (SW - p.w) / 2, y = (SH - p.h) / 2;
    std::vector<Contestant> cs;
    for (const BlendRowImpl& impl : blend_row_impls())
        cs.push_back({impl.name,
                      [name = impl.name] { blend_row_use(name); },
                      [&p, &frame, x, y] {
                          blend_rows(frame.data() + size_t(y) * SW, p.rgb.data(), p.h, p.w, SW, x * 4, p.alpha.data());
                      },
                      1,
                      {}});
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, p.w, p.h,
                                                   const_cast<uint32_t*>(p.premultiplied.data()), p.w * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, SW, SH, frame.data(), SW * 4);
    cs.push_back({"pixman OVER",
                  [] {},
                  [&] { pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, x, y, p.w, p.h); },
                  1,
                  {}});
    for (Contestant& c : cs) {
        c.prepare();
        c.reps = calibrate(c.run, 20e6);
    }
    // Rounds interleave the contestants so that a slow spell of the machine
    // falls on all of them.
    for (int r = 0; r < rounds; ++r)
        for (Contestant& c : cs) {
            c.prepare();
            const double t0 = now_ns();
            for (int i = 0; i < c.reps; ++i)
                c.run();
            c.ns.push_back((now_ns() - t0) / c.reps);
        }
    pixman_image_unref(src);
    pixman_image_unref(dst);

    const double pixman_ns = median(cs.back().ns);
    printf("%s, %dx%d:\n", p.name.c_str(), p.w, p.h);
    for (const Contestant& c : cs) {
        const double m = median(c.ns);
        printf("  %-12s %10.1f us  %6.2f ns/pixel  %5.2fx pixman\n", c.name.c_str(), m / 1e3, m / (double(p.w) * p.h),
               pixman_ns / m);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 15;
    std::string res = BLEND_BENCH_RES;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--res") && i + 1 < argc) {
            res = argv[++i];
            if (!res.empty() && res.back() != '/')
                res += '/';
        } else {
            fprintf(stderr, "usage: %s [--rounds N] [--res DIR]\n", argv[0]);
            return 2;
        }
    }
    std::vector<Picture> pictures;
    Picture game;
    if (game_picture(res + "game_0.png", &game))
        pictures.push_back(std::move(game));
    else
        fprintf(stderr, "blend_bench: no game picture with transparency at %sgame_0.png\n", res.c_str());
    pictures.push_back(synthetic(250, 215, true));
    pictures.push_back(synthetic(250, 215, false));

    std::vector<uint32_t> frame(size_t(SW) * SH);
    std::mt19937 rng(3);
    for (auto& w : frame)
        w = rng();
    printf("rows here:");
    for (const BlendRowImpl& impl : blend_row_impls())
        printf(" %s", impl.name);
    printf("; %d rounds\n", rounds);
    for (const Picture& p : pictures)
        measure(p, frame, rounds);
    return 0;
}
