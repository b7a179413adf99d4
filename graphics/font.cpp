/*
 * Builds the font that text drawing uses, first from a PNG glyph image and, when that cannot be
 * loaded, from run-length data compiled in. The image is read in two guarded steps over one
 * PngReader: the header decides whether its kind is accepted, then the rows go into a Bitmap
 * allocated between the two. The boxes found afterwards let the drawing skip the empty part of a
 * cell. The finished font sits in one shared pointer, which stays null until font_init has run.
 */
#include "graphics/font.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "graphics/image_decode.h"
#include "platform/paths.h"

#include "graphics/font_builtin.inc"

namespace {

// Owned here; a pointer taken from current_font dangles once font_init runs again.
Font* the_font = nullptr;

// Runs `body` with the recovery point set in this frame: a library error
// gives -6. The body holds nothing with a destructor.
int guarded(png_structp png, int (*body)(void*), void* ctx)
{
    if (setjmp(png_jmpbuf(png)))
        return -6;
    return body(ctx);
}

int read_header(void* ctx)
{
    auto* r = static_cast<PngReader*>(ctx);
    png_init_io(r->png, r->file);
    // png_reader_open has already consumed the 8 signature bytes, so libpng must not look for them
    // in the stream.
    png_set_sig_bytes(r->png, 8);
    png_read_info(r->png, r->info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(r->png, r->info, &w, &h, &depth, &colour, nullptr, nullptr, nullptr);
    r->width = w;
    r->height = h;
    r->channels = png_get_channels(r->png, r->info);
    if (depth == 8 && r->channels == 3 && colour == PNG_COLOR_TYPE_RGB)
        return 0;
    if (depth <= 8 && r->channels == 1 && colour == PNG_COLOR_TYPE_GRAY) {
        // Widens 1, 2 and 4 bit samples to a byte each, scaled to 0..255, since the drawing takes
        // one coverage byte a pixel.
        png_set_expand_gray_1_2_4_to_8(r->png);
        return 0;
    }
    if (depth <= 8 && r->channels == 1 && colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(r->png);
        r->channels = 3;
        return 0;
    }
    fprintf(stderr, "glyph image doesn't support PNG depth %d channels %d color_type %d\n", depth, int(r->channels),
            colour);
    return -7;
}

// Carries both pointers through guarded's single void* context; it owns neither.
struct RowJob {
    PngReader* reader;
    Bitmap* bitmap;
};

int read_rows(void* ctx)
{
    auto* job = static_cast<RowJob*>(ctx);
    png_structp png = job->reader->png;
    // Interlaced images are read pass by pass into the same rows.
    const int passes = png_set_interlace_handling(png);
    // Applies the transformations requested so far, so the row size tested next is that of the
    // rows as delivered.
    png_read_update_info(png, job->reader->info);
    // The Bitmap has exactly width bytes a row; longer rows would be written past its end.
    if (png_get_rowbytes(png, job->reader->info) != job->reader->width)
        return -6;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < job->reader->height; ++y)
            png_read_row(png, job->bitmap->pixels + size_t(y) * size_t(job->bitmap->row_length), nullptr);
    return 0;
}

}  // namespace

// On failure whatever was already opened stays in the reader, so the caller runs png_reader_close
// after every result.
int png_reader_open(PngReader* r, const char* path)
{
    r->file = fopen(path, "rbe");
    if (!r->file)
        return -1;
    uint8_t sig[8];
    if (fread(sig, 1, sizeof sig, r->file) != sizeof sig)
        return -2;
    if (png_sig_cmp(sig, 0, sizeof sig) != 0)
        return -3;
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!r->png)
        return -4;
    // The size is checked by load_glyph_image, before the rows are read.
    picture_png_limits(r->png, PNG_UINT_31_MAX);
    r->info = png_create_info_struct(r->png);
    if (!r->info)
        return -5;
    return guarded(r->png, read_header, r);
}

// Copes with a reader that was opened only in part, because members not reached are still null
// from the caller's zeroing.
void png_reader_close(PngReader* r)
{
    if (r->file) {
        fclose(r->file);
        r->file = nullptr;
    }
    if (r->png) {
        png_infop info = r->info;
        png_destroy_read_struct(&r->png, info ? &info : nullptr, nullptr);
        r->png = nullptr;
        r->info = nullptr;
    }
}

// Only the pixel pointer is set: the pixel bytes are uninitialised, and the caller fills in the
// size fields, which start at zero.
Bitmap* bitmap_alloc(size_t bytes)
{
    auto* b = static_cast<Bitmap*>(calloc(1, sizeof(Bitmap)));
    if (!b)
        return nullptr;
    // malloc(0) may return null, which would look like a lack of memory.
    b->pixels = static_cast<uint8_t*>(malloc(bytes ? bytes : 1));
    if (!b->pixels) {
        free(b);
        return nullptr;
    }
    return b;
}

void bitmap_free(Bitmap* b)
{
    if (!b)
        return;
    free(b->pixels);
    free(b);
}

void font_free(Font* f)
{
    if (!f)
        return;
    bitmap_free(f->glyphs);
    free(f->boxes);
    free(f);
}

namespace {

// Whether any of the n coverage bytes at p is non-zero; eight at a time.
bool any_coverage(const uint8_t* p, int32_t n)
{
    uint64_t any = 0;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        // A cell can start at any address, so the word is copied rather than read through a cast
        // pointer.
        std::memcpy(&w, p + i, 8);
        any |= w;
    }
    for (; i < n; ++i)
        any |= p[i];
    return any != 0;
}

// The rows with coverage from the top and the bottom, then the columns of
// those between, each row searched only outside the columns found so far.
GlyphBox find_box(const uint8_t* cell, int32_t row_length, int32_t gw, int32_t gh)
{
    auto row = [cell, row_length](int32_t y) { return cell + size_t(y) * size_t(row_length); };
    int32_t y0 = 0, y1 = gh;
    while (y0 < gh && !any_coverage(row(y0), gw))
        ++y0;
    if (y0 == gh)
        return {0, 0, 0, 0};
    // Needs no lower bound: row y0 is known to have coverage, so the search stops there at the
    // latest.
    while (!any_coverage(row(y1 - 1), gw))
        --y1;
    // Starts inside out, so that the first row sets both edges.
    int32_t x0 = gw, x1 = 0;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* r = row(y);
        int32_t l = 0;
        // Columns from x0 on cannot move the left edge. With x0 = 3, a row whose coverage begins
        // at column 5 stops at l = 3 and changes nothing.
        while (l < x0 && r[l] == 0)
            ++l;
        if (l == gw)
            continue;  // an empty row between two that have coverage
        x0 = std::min(x0, l);
        int32_t e = gw;
        while (e > x1 && r[e - 1] == 0)
            --e;
        x1 = std::max(x1, e);
    }
    return {x0, y0, x1, y1};
}

}  // namespace

void font_find_boxes(Font* f)
{
    free(f->boxes);
    f->boxes = nullptr;
    const Bitmap* g = f->glyphs;
    const int32_t gw = f->glyph_width, gh = f->glyph_height;
    // Keeps every cell read below inside the pixel memory.
    if (!g || !g->pixels || g->bytes_per_pixel != 1 || gw <= 0 || gh <= 0 || int64_t(gw) * 96 > g->row_length ||
        gh > g->height)
        return;
    // The bold row counts only if it fits whole: cells 18 high need an image of at least 36 rows.
    const int halves = int64_t(gh) * 2 <= g->height ? 2 : 1;
    auto* boxes = static_cast<GlyphBox*>(calloc(size_t(96) * size_t(halves), sizeof(GlyphBox)));
    if (!boxes)
        return;
    // Bold boxes start at index 96, the offset that text_in adds for bold text.
    for (int half = 0; half < halves; ++half)
        for (int code = 0; code < 96; ++code)
            boxes[half * 96 + code] = find_box(g->pixels + size_t(half) * size_t(gh) * size_t(g->row_length) +
                                                   size_t(code) * size_t(gw),
                                               g->row_length, gw, gh);
    f->boxes = boxes;
}

int load_glyph_image(const char* path, Bitmap** out)
{
    *out = nullptr;
    PngReader r{};
    int res = png_reader_open(&r, path);
    if (res != 0) {
        png_reader_close(&r);
        return res;
    }
    // read_header also lets RGB and palette images through; they are turned down here, as glyphs
    // need a single coverage channel.
    if (r.channels != 1) {
        png_reader_close(&r);
        return -7;
    }
    Bitmap* b = nullptr;
    // The size is tested before the product is allocated; a picture that is too large ends in -8,
    // just like a failed allocation.
    if (picture_fits(r.width, r.height))
        b = bitmap_alloc(size_t(r.width) * size_t(r.height));
    if (!b) {
        png_reader_close(&r);
        return -8;
    }
    b->width = int32_t(r.width);
    b->height = int32_t(r.height);
    b->row_length = int32_t(r.width);
    b->bytes_per_pixel = 1;
    RowJob job{&r, b};
    // The Bitmap is held in this frame, outside the guarded body, so it can still be freed after a
    // library error jumps out of the row loop.
    res = guarded(r.png, read_rows, &job);
    png_reader_close(&r);
    if (res != 0) {
        bitmap_free(b);
        return res;
    }
    *out = b;
    return 0;
}

int gr_init_font(const char* path, Font** out)
{
    auto* f = static_cast<Font*>(calloc(1, sizeof(Font)));
    if (!f)
        return -1;
    const int r = load_glyph_image(path, &f->glyphs);
    printf("gr_init_font %d\n", r);
    if (r < 0) {
        font_free(f);
        return r;
    }
    // The image is 96 cells across and two rows of cells down, regular above bold. The divisions
    // round down: 970 x 37 gives cells of 10 x 18. A width below 96 gives 0, and text_in draws
    // nothing with such a font.
    f->glyph_width = f->glyphs->width / 96;
    f->glyph_height = f->glyphs->height / 2;
    font_find_boxes(f);
    *out = f;
    return 0;
}

Bitmap* builtin_glyph_image()
{
    const int32_t w = builtin_font_header[0], h = builtin_font_header[1];
    const size_t total = size_t(w) * size_t(h);
    Bitmap* b = bitmap_alloc(total);
    if (!b)
        return nullptr;
    b->width = w;
    b->height = h;
    b->row_length = w;
    b->bytes_per_pixel = 1;
    // Pixels the runs do not reach stay blank; runs past the end are cut.
    std::memset(b->pixels, 0, total);
    size_t at = 0;
    // The low 7 bits of a run are its length and the top bit its value: 0x85 writes five bytes of
    // 255, 0x05 five zeros. A zero byte ends the list.
    for (const uint8_t* run = builtin_font_runs; *run && at < total; ++run) {
        const size_t n = std::min<size_t>(*run & 0x7F, total - at);
        std::memset(b->pixels + at, (*run & 0x80) ? 255 : 0, n);
        at += n;
    }
    return b;
}

void font_init()
{
    font_free(the_font);
    // gr_init_font leaves its output alone on failure, so the pointer must not keep the released
    // font.
    the_font = nullptr;
    const int r = gr_init_font(sys_path(PATH_FONT_FILE).c_str(), &the_font);
    if (r == 0)
        return;
    printf("failed to read font: res=%d\n", r);
    auto* f = static_cast<Font*>(calloc(1, sizeof(Font)));
    Bitmap* glyphs = f ? builtin_glyph_image() : nullptr;
    if (!glyphs) {
        // Without memory for the font, text stays off.
        free(f);
        return;
    }
    f->glyphs = glyphs;
    f->glyph_width = builtin_font_header[2];
    // Taken as given, not halved as for a loaded image. Where it equals the image height there is
    // no bold row, and text_in draws bold text with the regular cells.
    f->glyph_height = builtin_font_header[3];
    font_find_boxes(f);
    the_font = f;
}

Font* current_font()
{
    return the_font;
}
