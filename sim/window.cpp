#include "sim/window.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <linux/input-event-codes.h>
#include <string>
#include <vector>

#include "sim/control.h"
#include "sim/fake_kms.h"
#include "sim/script.h"
#include "sim/window_keys.h"

namespace {

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
int textureW = 0, textureH = 0;

// The keys of sim/window_keys.cpp by their SDL codes.
struct BoundKey {
    SDL_Keycode key;
    const SimWindowKey* what;
};
std::vector<BoundKey> boundKeys;
// Where F12 puts its snapshots.
std::string snapshotFolder;

void run(const SimCommand& c)
{
    std::string error;
    // Only Failed is reported; the window keeps running after a failed command.
    if (sim_run_command(c, &error) == SimResult::Failed)
        std::fprintf(stderr, "launcher-sim: %s\n", error.c_str());
}

void send_key(int code, int value)
{
    SimCommand c;
    c.kind = SimCommandKind::Key;
    c.type = EV_KEY;
    c.code = code;
    c.value = value;
    run(c);
}

void bind_keys()
{
    boundKeys.clear();
    for (size_t i = 0; i < simWindowKeyCount; i++) {
        SDL_Keycode key = SDL_GetKeyFromName(simWindowKeys[i].key);
        if (key == SDLK_UNKNOWN)
            std::fprintf(stderr, "launcher-sim: SDL knows no key \"%s\"\n", simWindowKeys[i].key);
        else
            boundKeys.push_back({key, &simWindowKeys[i]});
    }
}

// A new file of the snapshot folder, named after the time: the folder made
// when missing, a number added for a second snapshot of the same second.
// Empty, with the reason printed, when the folder cannot be made.
std::string new_snapshot_path()
{
    std::error_code ec;
    std::filesystem::create_directories(snapshotFolder, ec);
    if (ec) {
        std::fprintf(stderr, "launcher-sim: snapshot folder %s: %s\n", snapshotFolder.c_str(), ec.message().c_str());
        return "";
    }
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string path = snapshotFolder + "/launcher-sim-" + stamp + ".png";
    for (int n = 2; std::filesystem::exists(path, ec); n++)
        path = snapshotFolder + "/launcher-sim-" + stamp + "-" + std::to_string(n) + ".png";
    return path;
}

// A key that runs a script command was pressed; false for "quit".
bool run_key_command(const char* action)
{
    SimCommand c;
    std::string error;
    if (std::strcmp(action, "snapshot") == 0) {
        c.kind = SimCommandKind::Snapshot;
        c.text = new_snapshot_path();
        if (c.text.empty())
            return true;
        std::fprintf(stderr, "launcher-sim: snapshot %s\n", c.text.c_str());
    } else if (!parse_script_line(action, &c, &error)) {
        std::fprintf(stderr, "launcher-sim: key command \"%s\": %s\n", action, error.c_str());
        return true;
    }
    if (c.kind == SimCommandKind::Quit)
        return false;
    run(c);
    return true;
}

void redraw()
{
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (fake_kms_snapshot(&rgb, &w, &h) && w > 0 && h > 0) {
        // The texture is kept between frames and rebuilt only when the display's size changes; the
        // logical size follows it, so SDL scales the picture to the window with its proportions
        // kept.
        if (!texture || textureW != static_cast<int>(w) || textureH != static_cast<int>(h)) {
            if (texture)
                SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                        static_cast<int>(w), static_cast<int>(h));
            textureW = static_cast<int>(w);
            textureH = static_cast<int>(h);
            SDL_RenderSetLogicalSize(renderer, textureW, textureH);
        }
        if (texture) {
            // The pitch is the bytes in one row, three per RGB24 pixel: a width of 1280 gives
            // 3840.
            SDL_UpdateTexture(texture, nullptr, rgb.data(), static_cast<int>(w * 3));
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        }
    }
    SDL_RenderPresent(renderer);
}

}  // namespace

bool sim_window_built()
{
    return true;
}

bool sim_window_open(const std::string& snapshotDir)
{
    snapshotFolder = snapshotDir;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "launcher-sim: no window (SDL_Init: %s): running headless\n", SDL_GetError());
        return false;
    }
    // The title names the pad's keys that the console's pictures name.
    std::string legend = sim_window_key_legend();
    std::string title = "launcher-sim  (" + legend + ")";
    window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 720,
                              SDL_WINDOW_RESIZABLE);
    if (window)
        renderer = SDL_CreateRenderer(window, -1, 0);
    if (!window || !renderer) {
        std::fprintf(stderr, "launcher-sim: no window (%s): running headless\n", SDL_GetError());
        if (window)
            SDL_DestroyWindow(window);
        window = nullptr;
        SDL_Quit();
        return false;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    bind_keys();
    std::fprintf(stderr, "launcher-sim: the keyboard is the pad (%s; every key: --help); F12 snapshots go to %s\n",
                 legend.c_str(), snapshotFolder.c_str());
    return true;
}

void sim_window_run()
{
    // The launcher writes its pixels straight into the scan-out buffer, so
    // nothing tells the window that they changed: it looks at the display's
    // fingerprint (the device's generation and a hash of the shown bytes, one
    // read of them) and draws the picture again only when that changed or
    // the window asks for it. It looks every 33 ms for two seconds after a
    // key, a window event or a change it saw, and every 500 ms once all is
    // still.
    const uint32_t busyLookMs = 33, stillLookMs = 500, busyMs = 2000;
    bool exposed = true;
    uint64_t shown = 0;
    uint32_t lastLook = SDL_GetTicks() - stillLookMs, lastActivity = lastLook;
    for (;;) {
        auto left = [&] {
            uint32_t now = SDL_GetTicks();
            uint32_t period = now - lastActivity < busyMs ? busyLookMs : stillLookMs;
            return static_cast<int>(period - std::min(period, now - lastLook));
        };
        SDL_Event e;
        for (int timeout = left(); timeout > 0 && SDL_WaitEventTimeout(&e, timeout); timeout = left()) {
            if (e.type == SDL_QUIT)
                return;
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
                bool down = e.type == SDL_KEYDOWN;
                for (const BoundKey& b : boundKeys) {
                    if (b.key != e.key.keysym.sym)
                        continue;
                    if (sim_window_key_is_gamepad(b.what->action))
                        send_key(parse_key_code(b.what->action), down ? (e.key.repeat ? 2 : 1) : 0);
                    else if (down && !e.key.repeat && !run_key_command(b.what->action))
                        return;
                }
            }
            lastActivity = SDL_GetTicks();
            if (e.type == SDL_WINDOWEVENT)
                exposed = true;
        }
        lastLook = SDL_GetTicks();
        uint64_t now = fake_kms_shown_fingerprint();
        if (exposed || now != shown) {
            redraw();
            exposed = false;
            shown = now;
            lastActivity = lastLook;
        }
    }
}
