#include "sim/window.h"

#include <SDL.h>
#include <cstdio>
#include <ctime>
#include <linux/input-event-codes.h>
#include <string>
#include <vector>

#include "sim/control.h"
#include "sim/fake_kms.h"

namespace {

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
int textureW = 0, textureH = 0;

struct KeyMap {
    SDL_Keycode key;
    int code;
};

const KeyMap keyMap[] = {
    {SDLK_UP, KEY_UP},          {SDLK_DOWN, KEY_DOWN},       {SDLK_LEFT, KEY_LEFT},
    {SDLK_RIGHT, KEY_RIGHT},    {SDLK_RETURN, BTN_TR},       {SDLK_KP_ENTER, BTN_TR},
    {SDLK_BACKSPACE, BTN_TL},   {SDLK_z, BTN_SOUTH},         {SDLK_x, BTN_EAST},
    {SDLK_a, BTN_WEST},         {SDLK_s, BTN_NORTH},         {SDLK_q, BTN_TL2},
    {SDLK_w, BTN_TR2},          {SDLK_SPACE, BTN_START},     {SDLK_TAB, BTN_SELECT},
    {SDLK_m, BTN_MODE},
};

void run(const SimCommand& c)
{
    std::string error;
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

void function_key(SDL_Keycode key)
{
    SimCommand c;
    switch (key) {
    case SDLK_F1:
        c.kind = SimCommandKind::CardInsert;
        c.text = ".card";
        break;
    case SDLK_F5:
        c.kind = SimCommandKind::CardInsert;
        c.text = ".card-factory";
        break;
    case SDLK_F2:
        c.kind = SimCommandKind::CardRemove;
        break;
    case SDLK_F3:
        c.kind = SimCommandKind::PadAdd;
        c.device = 3;
        break;
    case SDLK_F4:
        c.kind = SimCommandKind::PadRemove;
        c.device = 3;
        break;
    case SDLK_F12: {
        c.kind = SimCommandKind::Snapshot;
        char name[64];
        std::snprintf(name, sizeof name, "launcher-sim-%ld.png", static_cast<long>(std::time(nullptr)));
        c.text = name;
        std::fprintf(stderr, "launcher-sim: snapshot %s\n", name);
        break;
    }
    default:
        return;
    }
    run(c);
}

void redraw()
{
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (fake_kms_snapshot(&rgb, &w, &h) && w > 0 && h > 0) {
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
            SDL_UpdateTexture(texture, nullptr, rgb.data(), static_cast<int>(w * 3));
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        }
    }
    SDL_RenderPresent(renderer);
}

} // namespace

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
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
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
                SDL_Keycode key = e.key.keysym.sym;
                bool down = e.type == SDL_KEYDOWN;
                if (key == SDLK_ESCAPE && down)
                    return;
                bool mapped = false;
                for (const KeyMap& k : keyMap) {
                    if (k.key == key) {
                        send_key(k.code, down ? (e.key.repeat ? 2 : 1) : 0);
                        mapped = true;
                    }
                }
                if (!mapped && down && !e.key.repeat)
                    function_key(key);
            }
            if (e.type == SDL_WINDOWEVENT)
                shownGeneration = ~0u;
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
