/*
 * Shows the virtual display's picture in an SDL window and turns key presses into simulator
 * commands. sim_window_open must succeed before sim_window_run, since it creates the window and
 * renderer kept in the globals here and fills the key bindings. The loop then looks up each key
 * event in those bindings, sends it through sim_run_command, and redraws from a fake_kms snapshot.
 * It ends on a close request or a quit command.
 */
#include "sim/window.h"

#include <SDL.h>
#include <cstdio>
#include <cstring>
#include <ctime>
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
// Entries point into the static simWindowKeys table, so they stay valid; names SDL does not know
// are left out.
std::vector<BoundKey> boundKeys;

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

// A key that runs a script command was pressed; false for "quit". A snapshot
// is named after the time.
bool run_key_command(const char* action)
{
    SimCommand c;
    std::string error;
    if (std::strcmp(action, "snapshot") == 0) {
        char name[64];
        std::snprintf(name, sizeof name, "launcher-sim-%ld.png", static_cast<long>(std::time(nullptr)));
        c.kind = SimCommandKind::Snapshot;
        c.text = name;
        std::fprintf(stderr, "launcher-sim: snapshot %s\n", name);
    } else if (!parse_script_line(action, &c, &error)) {
        std::fprintf(stderr, "launcher-sim: key command \"%s\": %s\n", action, error.c_str());
        return true;
    }
    // Quit is not passed to run(): the false return is what makes sim_window_run leave its loop.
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

bool sim_window_open()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "launcher-sim: no window (SDL_Init: %s): running headless\n", SDL_GetError());
        return false;
    }
    window = SDL_CreateWindow("launcher-sim", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 720,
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
    // SDL reads this hint when a texture is created, so it must be set before the first redraw.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    bind_keys();
    return true;
}

void sim_window_run()
{
    uint32_t shownGeneration = ~0u;
    uint32_t lastDraw = 0;
    for (;;) {
        SDL_Event e;
        // About 30 frames a second; events are handled as they come.
        while (SDL_WaitEventTimeout(&e, 33)) {
            if (e.type == SDL_QUIT)
                return;
            if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
                bool down = e.type == SDL_KEYDOWN;
                for (const BoundKey& b : boundKeys) {
                    if (b.key != e.key.keysym.sym)
                        continue;
                    // Gamepad keys send 1 on press, 2 on each repeat and 0 on release, so holding
                    // Z gives BTN_SOUTH 1, 2, 2, 0. Script commands run only on the first press.
                    if (sim_window_key_is_gamepad(b.what->action))
                        send_key(parse_key_code(b.what->action), down ? (e.key.repeat ? 2 : 1) : 0);
                    else if (down && !e.key.repeat && !run_key_command(b.what->action))
                        return;
                }
            }
            // Forgetting the shown generation gets a resized or uncovered window repainted even if
            // the display has not changed.
            if (e.type == SDL_WINDOWEVENT)
                shownGeneration = ~0u;
            // Without this break a steady stream of events would keep the inner loop busy and hold
            // up drawing. The unsigned difference stays right when the tick counter wraps.
            if (SDL_GetTicks() - lastDraw >= 33)
                break;
        }
        uint32_t gen = fake_kms_generation();
        uint32_t now = SDL_GetTicks();
        if (gen != shownGeneration || now - lastDraw >= 33) {
            redraw();
            shownGeneration = gen;
            lastDraw = now;
        }
    }
}
