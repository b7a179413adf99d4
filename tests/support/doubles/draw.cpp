// Stand-in for graphics/draw.
#include "display/screen.h"
#include "graphics/draw.h"
#include "support/doubles.h"

// The Screen is not looked at, so set-up succeeds even with a null or dead one.
int graphics_init(const Screen*)
{
    record_call("graphics_init");
    return 0;
}

void graphics_retarget(const Screen* s)
{
    // A null Screen and one without pixels both log "dead".
    record_call(std::string("graphics_retarget ") + (s && s->pixels ? "live" : "dead"));
}

void set_colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    record_call("set_colour " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " " +
                std::to_string(a));
}

int32_t draw_text(const char* text, int32_t x, int32_t y, uint8_t bold)
{
    // The text goes last because it may hold spaces; it must not be null.
    record_call("draw_text " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(bold) + " " + text);
    // A fixed advance whatever the text: y 100 gives 132.
    return y + 32;
}

void draw_text_clipped(const char* text, int32_t x, int32_t y, uint8_t bold, int32_t cx, int32_t cy, int32_t cw,
                       int32_t ch)
{
    // The clip rectangle is only logged; the text is recorded whole.
    record_call("draw_text_clipped " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(bold) + " " +
                std::to_string(cx) + " " + std::to_string(cy) + " " + std::to_string(cw) + " " + std::to_string(ch) +
                " " + text);
}
