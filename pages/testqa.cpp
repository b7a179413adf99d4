/*
 * Runs a key test in which the fourteen keys of a table must be pressed in table order. Key events
 * update one shared progress state and mark the page dirty; the tick then redraws the pictures
 * with the expected key in its second variant, or a final verdict. Once a verdict is shown,
 * nothing more is drawn until the page is entered again.
 */
#include "pages/testqa.h"

#include <cstdio>
#include <linux/input-event-codes.h>

#include "graphics/draw.h"
#include "graphics/surface.h"
#include "platform/paths.h"

namespace {

struct QaKey {
    int code;
    const char* picture;  // variant number follows
    int32_t x;
    int32_t y;
};

// The test order; step k's mask is 1 << k, and a release clears the key's
// own bit and those of every key before it.
const QaKey qaKeys[14] = {
    {KEY_UP, "up_", 150, 218},        {KEY_DOWN, "down_", 150, 408},   {KEY_LEFT, "left_", 57, 311},
    {KEY_RIGHT, "right_", 247, 311},  {BTN_TL, "button_", 454, 311},   {BTN_TR, "button_", 591, 311},
    {BTN_SOUTH, "button_", 785, 408}, {BTN_EAST, "button_", 922, 408}, {BTN_START, "button_", 1059, 408},
    {BTN_NORTH, "button_", 785, 218}, {BTN_WEST, "button_", 922, 218}, {BTN_SELECT, "button_", 1059, 218},
    {BTN_TL2, "button_", 150, 100},   {BTN_TR2, "button_", 922, 100},
};
const int QA_STEPS = 14;

QaState qa{};
uint8_t qaDirty = 0;
uint8_t qaDone = 0;
// Variant v of step k's picture is at 2 * k + v, so step 3 uses slots 6 and 7.
Surface qaPictures[2 * QA_STEPS]{};

int key_step(int code)
{
    for (int k = 0; k < QA_STEPS; k++)
        if (qaKeys[k].code == code)
            return k;
    return -1;
}

}  // namespace

bool qa_key_step(QaState* state, int code, int value)
{
    int k = key_step(code);
    if (value == 0) {
        // For k = 2 the mask is (2 << 2) - 1 = 7, so bits 0 to 2 are cleared and later keys stay
        // held.
        if (k >= 0)
            state->held &= static_cast<uint16_t>(~((2u << k) - 1));
        return true;
    }
    if (value != 1)
        return false;
    if (k >= 0)
        state->held |= static_cast<uint16_t>(1u << k);
    if (state->step < QA_STEPS) {
        uint16_t want = static_cast<uint16_t>(1u << state->step);
        // The step advances only when the expected key is the sole one held. At step 1, pressing
        // the second key with the first still down gives 3 against 2: neither a pass nor a
        // failure, and it must be pressed again. A press that leaves the expected bit clear fails
        // the test, even for a code outside the table.
        if (state->held == want)
            state->step++;
        else if (!(state->held & want))
            state->ok = 0;
    }
    return true;
}

static int testqa_enter(int)
{
    std::puts("=====init qa test======");
    for (int v = 0; v < 2; v++)
        for (int k = 0; k < QA_STEPS; k++)
            load_image(image_path("%s%d.png", qaKeys[k].picture, v).c_str(), &qaPictures[2 * k + v], qaKeys[k].x,
                       qaKeys[k].y, 0);
    qa = QaState{0, 0, 1};
    qaDirty = 1;
    qaDone = 0;
    // Progress frames draw over the previous one without clearing, so the screen is blanked here.
    fill_screen(0xFF000000u);
    return 0;
}

static int testqa_leave()
{
    for (Surface& s : qaPictures)
        surface_free(&s);
    return 0;
}

static int testqa_handle_key(int code, int value)
{
    if (qa_key_step(&qa, code, value))
        qaDirty = 1;
    return 0;
}

static void show_verdict(const char* text, uint8_t red, uint8_t green)
{
    fill_screen(0xFF000000u);
    set_colour(red, green, 0, 255);
    draw_text(text, -1, -1, 1);
    qaDone = 1;
}

static int testqa_tick()
{
    if (qaDone == 1 || qaDirty != 1)
        return 0;
    if (!qa.ok) {
        show_verdict("Key fail", 255, 0);
    } else if (qa.step < QA_STEPS) {
        set_colour(255, 255, 255, 255);
        draw_text("QA/QC mode", -1, 600, 1);
        for (int k = 0; k < QA_STEPS; k++)
            blit_image(&qaPictures[2 * k + (k == qa.step ? 1 : 0)]);
    } else {
        show_verdict("Key Test Success", 0, 255);
    }
    qaDirty = 0;
    return 0;
}

const Page testqaPage = {"testqa", testqa_enter, testqa_leave, testqa_handle_key, testqa_tick};
