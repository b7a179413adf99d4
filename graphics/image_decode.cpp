#include "graphics/image_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "graphics/surface.h"

// Both libraries report errors by longjmp. The jump only ever crosses C
// frames and the small guarded bodies below, which hold nothing with a
// destructor; everything that must be released lives in holders of the
// calling frame, so one path cleans up after success and failure alike.

namespace {

struct File {
    FILE* f = nullptr;
    ~File()
    {
        if (f)
            fclose(f);
    }
};

struct Heap {
    uint8_t* p = nullptr;
    ~Heap() { free(p); }
};

// Reads up to n leading bytes; returns how many were read (0 when the file
// cannot be opened).
size_t read_head(const char* path, uint8_t* buf, size_t n)
{
    File file;
    file.f = fopen(path, "rbe");
    if (!file.f)
        return 0;
    return fread(buf, 1, n, file.f);
}

// ---- PNG ----

struct Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Png()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Opens the file and creates the library structures, held to the picture
// bounds with sides of at most `max_side`: 0, 1 or 2.
int png_open(const char* path, File* file, Png* p, uint32_t max_side)
{
    file->f = fopen(path, "rbe");
    if (!file->f)
        return 1;
    p->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!p->png)
        return 2;
    picture_png_limits(p->png, max_side);
    p->info = png_create_info_struct(p->png);
    if (!p->info)
        return 2;
    return 0;
}

// Runs `body` with the recovery point set: a library error gives 2.
int png_guarded(png_structp png, int (*body)(void*), void* ctx)
{
    if (setjmp(png_jmpbuf(png)))
        return 2;
    return body(ctx);
}

struct PngProbe {
    Png* p;
    FILE* f;
    png_uint_32 width;
    png_uint_32 height;
};

int png_probe_body(void* ctx)
{
    auto* c = static_cast<PngProbe*>(ctx);
    png_init_io(c->p->png, c->f);
    png_read_info(c->p->png, c->p->info);
    c->width = png_get_image_width(c->p->png, c->p->info);
    c->height = png_get_image_height(c->p->png, c->p->info);
    return 0;
}

struct PngDecode {
    Png* p;
    FILE* f;
    uint8_t* rgb;
    uint8_t** alpha;
    Heap* rows;  // the library's 4-byte rows; released by the caller's holder
    png_uint_32 width;
    png_uint_32 height;
};

int png_decode_body(void* ctx)
{
    auto* c = static_cast<PngDecode*>(ctx);
    png_structp png = c->p->png;
    png_infop info = c->p->info;
    png_init_io(png, c->f);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (w != c->width || h != c->height)
        return 2;  // not the picture that was probed

    bool transparency = colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA;
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_expand(png);
    if (depth < 8)
        png_set_packing(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        transparency = true;
    }
    if (depth == 16)
        png_set_strip_16(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const size_t bpp = transparency ? 4 : 3;
    if (png_get_channels(png, info) != bpp || png_get_rowbytes(png, info) != size_t(w) * bpp)
        return 2;  // the transformations did not give the rows that are split below

    if (!transparency) {
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y)
                png_read_row(png, c->rgb + size_t(y) * w * 3, nullptr);
        png_read_end(png, nullptr);
        return 0;
    }

    size_t plane = 0, rows_bytes = 0;
    if (!picture_bytes(int32_t(w), int32_t(h), 1, &plane) ||
        !picture_bytes(int32_t(w), passes > 1 ? int32_t(h) : 1, 4, &rows_bytes))
        return 2;
    *c->alpha = static_cast<uint8_t*>(malloc(plane));
    if (!*c->alpha)
        return 2;
    c->rows->p = static_cast<uint8_t*>(malloc(rows_bytes));
    if (!c->rows->p)
        return 2;
    uint8_t* a = *c->alpha;
    // An interlaced picture keeps all of its 4-byte rows until the last
    // pass, because every pass refines the row that the earlier passes left.
    const size_t row_step = passes > 1 ? size_t(w) * 4 : 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < h; ++y) {
            uint8_t* row = c->rows->p + y * row_step;
            png_read_row(png, row, nullptr);
            if (pass + 1 < passes)
                continue;
            uint8_t* out = c->rgb + size_t(y) * w * 3;
            uint8_t* out_a = a + size_t(y) * w;
            for (png_uint_32 x = 0; x < w; ++x) {
                out[3 * x] = row[4 * x];
                out[3 * x + 1] = row[4 * x + 1];
                out[3 * x + 2] = row[4 * x + 2];
                out_a[x] = row[4 * x + 3];
            }
        }
    }
    png_read_end(png, nullptr);
    return 0;
}

// ---- JPEG ----

struct JpegErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void on_jpeg_error(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<JpegErrorMgr*>(cinfo->err)->jump, 1);
}

struct Jpeg {
    jpeg_decompress_struct cinfo;
    JpegErrorMgr err;
    Jpeg()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = on_jpeg_error;
    }
    ~Jpeg() { jpeg_destroy_decompress(&cinfo); }
};

struct JpegJob {
    Jpeg* j;
    FILE* f;
    uint8_t* rgb;  // null for the probe
    int32_t width;
    int32_t height;
};

// Creates the decompressor, reads the header and starts decompression to
// R, G, B. A picture that does not fit is not started: the library would
// set up its buffers for it (for a progressive file, the whole picture's
// coefficients), so false is returned with only the output size known.
bool jpeg_start(JpegJob* c)
{
    jpeg_decompress_struct* ci = &c->j->cinfo;
    jpeg_create_decompress(ci);
    // The library's own working memory stays within the same bound.
    ci->mem->max_memory_to_use = long(PICTURE_MAX_BYTES);
    jpeg_stdio_src(ci, c->f);
    jpeg_read_header(ci, TRUE);
    ci->out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(ci);
    if (!picture_fits(ci->output_width, ci->output_height))
        return false;
    jpeg_start_decompress(ci);
    return true;
}

int jpeg_probe_body(JpegJob* c)
{
    // The size is all a probe needs; decode_image refuses a picture that
    // does not fit.
    jpeg_start(c);
    if (c->j->cinfo.output_width > 0x7FFFFFFFu || c->j->cinfo.output_height > 0x7FFFFFFFu)
        return 2;
    c->width = int32_t(c->j->cinfo.output_width);
    c->height = int32_t(c->j->cinfo.output_height);
    return 0;
}

int jpeg_decode_body(JpegJob* c)
{
    if (!jpeg_start(c))
        return 2;
    jpeg_decompress_struct* ci = &c->j->cinfo;
    if (ci->output_width != JDIMENSION(c->width) || ci->output_height != JDIMENSION(c->height))
        return 2;  // not the picture that was probed
    if (ci->output_components == 3) {
        const size_t row_bytes = size_t(ci->output_width) * 3;
        JSAMPARRAY line = (*ci->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(ci), JPOOL_PERMANENT,
                                                   JDIMENSION(row_bytes), 1);
        uint8_t* out = c->rgb;
        while (ci->output_scanline < ci->output_height) {
            if (jpeg_read_scanlines(ci, line, 1) != 1)
                return 2;
            std::memcpy(out, line[0], row_bytes);
            out += row_bytes;
        }
    }
    // Lines left unread (another component count) make this an error.
    jpeg_finish_decompress(ci);
    return 0;
}

int jpeg_guarded(JpegJob* c, int (*body)(JpegJob*))
{
    if (setjmp(c->j->err.jump))
        return 2;
    return body(c);
}

}  // namespace

bool picture_bytes(int32_t width, int32_t height, size_t bytes, size_t* out)
{
    if (width <= 0 || height <= 0)
        return false;
    size_t n = 0;
    if (__builtin_mul_overflow(size_t(width), size_t(height), &n) || __builtin_mul_overflow(n, bytes, &n))
        return false;
    *out = n;
    return true;
}

bool picture_fits(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= PICTURE_MAX_SIDE && height <= PICTURE_MAX_SIDE &&
           size_t(width) * size_t(height) * 4 <= PICTURE_MAX_BYTES;
}

void picture_png_limits(png_struct_def* png, uint32_t max_side)
{
    png_set_chunk_malloc_max(png, PICTURE_MAX_BYTES);
    png_set_user_limits(png, max_side, max_side);
    // The library only warns about an ancillary chunk beyond the limit and
    // then reads it into a buffer of its full length all the same. None of
    // them is used here, so every chunk but IHDR, PLTE, tRNS, IDAT and IEND
    // is skipped unread.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

int sniff_png(const char* path)
{
    uint8_t b[4];
    const size_t n = read_head(path, b, sizeof b);
    return n >= 4 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47;
}

int sniff_jpeg(const char* path)
{
    uint8_t b[10];
    const size_t n = read_head(path, b, sizeof b);
    if (n >= 10 && b[6] == 0x4A && b[7] == 0x46 && b[8] == 0x49 && b[9] == 0x46)
        return 1;
    return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

int probe_png(const char* path, int32_t* width, int32_t* height)
{
    File file;
    Png p;
    const int r = png_open(path, &file, &p, PNG_UINT_31_MAX);
    if (r != 0)
        return r;
    PngProbe c{&p, file.f, 0, 0};
    if (png_guarded(p.png, png_probe_body, &c) != 0)
        return 2;
    // The library holds both sides to 31 bits.
    *width = int32_t(c.width);
    *height = int32_t(c.height);
    return 0;
}

int decode_png(const char* path, uint8_t* rgb, uint8_t** alpha, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 2;
    File file;
    Png p;
    Heap rows;
    const int r = png_open(path, &file, &p, uint32_t(PICTURE_MAX_SIDE));
    if (r != 0)
        return r;
    PngDecode c{&p, file.f, rgb, alpha, &rows, png_uint_32(width), png_uint_32(height)};
    return png_guarded(p.png, png_decode_body, &c);
}

int probe_jpeg(const char* path, int32_t* width, int32_t* height)
{
    File file;
    file.f = fopen(path, "rbe");
    if (!file.f)
        return 1;
    Jpeg j;
    JpegJob c{&j, file.f, nullptr, 0, 0};
    if (jpeg_guarded(&c, jpeg_probe_body) != 0)
        return 2;
    *width = c.width;
    *height = c.height;
    return 0;
}

int decode_jpeg(const char* path, uint8_t* rgb, uint8_t** /*alpha*/, int32_t width, int32_t height)
{
    File file;
    file.f = fopen(path, "rbe");
    if (!file.f)
        return 1;
    Jpeg j;
    JpegJob c{&j, file.f, rgb, width, height};
    return jpeg_guarded(&c, jpeg_decode_body);
}

namespace {

using DecodeFn = int (*)(const char*, uint8_t*, uint8_t**, int32_t, int32_t);

struct Format {
    int (*sniff)(const char*);
    int (*probe)(const char*, int32_t*, int32_t*);
    DecodeFn decode;
};

const Format FORMATS[] = {
    {sniff_png, probe_png, decode_png},
    {sniff_jpeg, probe_jpeg, decode_jpeg},
};

}  // namespace

int decode_image(const char* path, Surface* surface)
{
    int32_t w = 0, h = 0;
    DecodeFn decode = nullptr;
    for (const Format& f : FORMATS) {
        if (f.sniff(path) == 1 && f.probe(path, &w, &h) == 0) {
            decode = f.decode;
            break;
        }
    }
    if (!decode) {
        fprintf(stderr, "%s: Unable to access file or file format unknown.\n", path);
        return 1;
    }
    size_t bytes = 0;
    uint8_t* rgb = picture_fits(w, h) && picture_bytes(w, h, 3, &bytes) ? static_cast<uint8_t*>(malloc(bytes))
                                                                         : nullptr;
    if (!rgb) {
        fprintf(stderr, "%s: Out of memory.\n", path);
        return -1;
    }
    uint8_t* alpha = nullptr;
    if (decode(path, rgb, &alpha, w, h) != 0) {
        fprintf(stderr, "%s: Image data is corrupt?\n", path);
        free(rgb);
        free(alpha);
        return -1;
    }
    surface->width = w;
    surface->height = h;
    surface->rgb = rgb;
    surface->alpha = alpha;
    return 0;
}
