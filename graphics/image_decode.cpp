#include "graphics/image_decode.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "graphics/blend.h"
#include "graphics/surface.h"
#include "platform/memory.h"

// Both libraries report errors by longjmp. The jump only ever crosses C
// frames and the small guarded bodies below, which hold nothing with a
// destructor; everything that must be released lives in holders of the
// calling frame, so one path cleans up after success and failure alike.
//
// decode_image opens a picture once: the first bytes tell the formats
// apart, the stream goes back to its start for the library, and the header
// that the library has read (the probe) is the one the pixels are decoded
// from. The probe and the decode of one format therefore share one library
// structure; only the point at which a failure happens tells the probe's
// result from the decoder's.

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

// The leading bytes that the sniff tests look at.
struct Head {
    uint8_t b[10];
    size_t n = 0;
};

Head read_head(FILE* f)
{
    Head h;
    h.n = fread(h.b, 1, sizeof h.b, f);
    return h;
}

bool png_head(const Head& h)
{
    return h.n >= 4 && h.b[1] == 0x50 && h.b[2] == 0x4E && h.b[3] == 0x47;
}

bool jpeg_head(const Head& h)
{
    if (h.n >= 10 && h.b[6] == 0x4A && h.b[7] == 0x46 && h.b[8] == 0x49 && h.b[9] == 0x46)
        return true;
    return h.n >= 3 && h.b[0] == 0xFF && h.b[1] == 0xD8 && h.b[2] == 0xFF;
}

// Back to the first byte, so that a library reads the file as if it had just
// been opened (libpng checks the whole signature itself), with whatever an
// earlier reader ran into forgotten.
bool from_start(FILE* f)
{
    if (fseek(f, 0, SEEK_SET) != 0)
        return false;
    clearerr(f);
    return true;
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

// Creates the library structures for a read of `f`: false when either cannot
// be made. The header is read with the library's own maximum side, so that
// picture_fits decides on the size and a picture too large gets the
// out-of-memory result.
bool png_create(Png* p, FILE* f)
{
    p->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!p->png)
        return false;
    picture_png_limits(p->png, PNG_UINT_31_MAX);
    p->info = png_create_info_struct(p->png);
    if (!p->info)
        return false;
    png_init_io(p->png, f);
    return true;
}

// Runs `body` with the recovery point set: a library error gives 2.
int png_guarded(png_structp png, int (*body)(void*), void* ctx)
{
    if (setjmp(png_jmpbuf(png)))
        return 2;
    return body(ctx);
}

struct PngHeader {
    Png* p;
    png_uint_32 width;
    png_uint_32 height;
};

int png_header_body(void* ctx)
{
    auto* c = static_cast<PngHeader*>(ctx);
    png_read_info(c->p->png, c->p->info);
    c->width = png_get_image_width(c->p->png, c->p->info);
    c->height = png_get_image_height(c->p->png, c->p->info);
    return 0;
}

// Reads the header (the library checks the signature while doing so): 0 with
// the size, or 2. The library holds both sides to 31 bits.
int png_read_header(Png* p, int32_t* width, int32_t* height)
{
    PngHeader c{p, 0, 0};
    if (png_guarded(p->png, png_header_body, &c) != 0)
        return 2;
    *width = int32_t(c.width);
    *height = int32_t(c.height);
    return 0;
}

struct PngPixels {
    Png* p;
    uint8_t* rgb;
    uint8_t** alpha;
    Heap* rows;  // the library's 4-byte rows; released by the caller's holder
};

// The rows after the header, transformed to 8-bit R, G, B (and alpha).
int png_pixels_body(void* ctx)
{
    auto* c = static_cast<PngPixels*>(ctx);
    png_structp png = c->p->png;
    png_infop info = c->p->info;
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);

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
            if (pass + 1 == passes)
                split_row(row, c->rgb + size_t(y) * w * 3, a + size_t(y) * w, int32_t(w));
        }
    }
    png_read_end(png, nullptr);
    return 0;
}

// Decodes the rows of a picture whose header has been read into `rgb`
// (width * height * 3 bytes, the header's size): 0 or 2; a new alpha plane
// goes to the caller through `alpha`, which frees it, also on failure.
int png_read_pixels(Png* p, uint8_t* rgb, uint8_t** alpha)
{
    Heap rows;
    PngPixels c{p, rgb, alpha, &rows};
    return png_guarded(p->png, png_pixels_body, &c);
}

// ---- JPEG ----

// Why the library stopped, where that decides the result: a picture that
// the library cannot hold in memory gets the out-of-memory result, one with
// more scans than any encoder writes the damaged-data one; any other error
// while the header is read and decompression starts means that the file is
// no JPEG the launcher can show.
enum class JpegStop { ERROR, MEMORY, SCANS };

struct JpegErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    JpegStop stop;
};

void on_jpeg_error(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    auto* err = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    err->stop = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ? JpegStop::MEMORY : JpegStop::ERROR;
    longjmp(err->jump, 1);
}

// Every scan of a progressive picture is a pass over all of its blocks, and
// a file of a few hundred kilobytes can hold thousands of them (minutes of
// decoding on the console). Encoders write ten or so; the library's own
// fuzzers and benchmark stop at 500, and so does the launcher. The library
// calls the monitor for every row of blocks it takes in.
constexpr int JPEG_MAX_SCANS = 500;

void on_jpeg_progress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scan <= JPEG_MAX_SCANS)
        return;
    fprintf(stderr, "JPEG scan %d is beyond the %d that a picture may have\n", scan, JPEG_MAX_SCANS);
    auto* err = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
    err->stop = JpegStop::SCANS;
    longjmp(err->jump, 1);
}

// The library's own working memory. A progressive picture keeps all of its
// coefficients while it is decoded, 2 bytes a sample: at full colour
// resolution (4:4:4) 6 bytes a pixel, 1.5 times what the picture itself takes
// at 4 bytes a pixel. The library may use what the largest picture that
// picture_fits lets through needs, its blocks rounded up to whole MCUs
// (under 2 MiB at the bounds) and the library's row buffers besides; pictures
// of more than three full-resolution components (CMYK) are not converted to
// R, G, B in any case.
constexpr size_t JPEG_MEMORY_MAX = PICTURE_MAX_BYTES / 4 * 6 + (size_t(8) << 20);
static_assert(JPEG_MEMORY_MAX <= size_t(LONG_MAX));

struct Jpeg {
    jpeg_decompress_struct cinfo;
    JpegErrorMgr err;
    jpeg_progress_mgr progress;
    Jpeg()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&progress, 0, sizeof progress);
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = on_jpeg_error;
        err.stop = JpegStop::ERROR;
        progress.progress_monitor = on_jpeg_progress;
    }
    ~Jpeg() { jpeg_destroy_decompress(&cinfo); }
};

// The Screen's XRGB8888 words as bytes in memory: blue, green, red and the
// top byte. The library sets the alpha byte of its alpha forms to 0xFF (the
// X byte of its other 4-byte forms is left undefined), which is the top
// byte that the conversion of R, G, B pixels gives.
constexpr J_COLOR_SPACE JCS_XRGB_WORDS = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

struct JpegJob {
    Jpeg* j;
    FILE* f;
    J_COLOR_SPACE space;  // the output's colour space
    size_t bytes;         // per pixel of the output
    uint8_t* out;         // the rows, for the decode
    int32_t width;
    int32_t height;
    bool started;
};

int jpeg_guarded(JpegJob* c, int (*body)(JpegJob*))
{
    if (setjmp(c->j->err.jump))
        return 2;
    return body(c);
}

// Creates the decompressor, reads the header and starts decompression into
// the job's colour space. A picture that does not fit is not started: the
// library would set up its buffers for it (for a progressive file, the whole
// picture's coefficients), so only its output size is known afterwards.
// Starting is part of the probe, because the output size is known only after
// it (and a progressive file is read whole there).
int jpeg_begin_body(JpegJob* c)
{
    jpeg_decompress_struct* ci = &c->j->cinfo;
    jpeg_create_decompress(ci);
    ci->mem->max_memory_to_use = long(JPEG_MEMORY_MAX);
    ci->progress = &c->j->progress;
    jpeg_stdio_src(ci, c->f);
    jpeg_read_header(ci, TRUE);
    ci->out_color_space = c->space;
    jpeg_calc_output_dimensions(ci);
    c->started = picture_fits(ci->output_width, ci->output_height);
    if (c->started)
        jpeg_start_decompress(ci);
    if (ci->output_width > 0x7FFFFFFFu || ci->output_height > 0x7FFFFFFFu)
        return 2;
    c->width = int32_t(ci->output_width);
    c->height = int32_t(ci->output_height);
    return 0;
}

// Reads every line straight into its row of the output, then finishes.
int jpeg_pixels_body(JpegJob* c)
{
    jpeg_decompress_struct* ci = &c->j->cinfo;
    if (ci->output_components == int(c->bytes)) {
        const size_t stride = size_t(ci->output_width) * c->bytes;
        JSAMPROW rows[16];
        while (ci->output_scanline < ci->output_height) {
            const JDIMENSION n = std::min<JDIMENSION>(16, ci->output_height - ci->output_scanline);
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = c->out + size_t(ci->output_scanline + i) * stride;
            if (jpeg_read_scanlines(ci, rows, n) == 0)
                return 2;
        }
    }
    // Lines left unread (another component count) make this an error.
    jpeg_finish_decompress(ci);
    return 0;
}

// Probe: the size, and the decompressor started for a picture that fits.
int jpeg_begin(JpegJob* c)
{
    return jpeg_guarded(c, jpeg_begin_body);
}

// Decode of a started picture into `out` (width * height * bytes).
int jpeg_read_pixels(JpegJob* c, uint8_t* out)
{
    if (!c->started)
        return 2;
    c->out = out;
    return jpeg_guarded(c, jpeg_pixels_body);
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

namespace {

// decode_image, with a JPEG decoded into 4-byte words when `words` is set.
int decode_picture(const char* path, Surface* surface, bool words)
{
    File file;
    file.f = fopen(path, "rbe");
    const Head head = file.f ? read_head(file.f) : Head{};
    int32_t w = 0, h = 0;
    // The formats in their order: sniff, then probe on the same stream. A
    // file whose PNG probe fails is still tried as JPEG.
    Png png;
    Jpeg jpeg;
    JpegJob job{&jpeg, file.f, words ? JCS_XRGB_WORDS : JCS_RGB, words ? 4u : 3u, nullptr, 0, 0, false};
    bool is_png = false, is_jpeg = false;
    if (png_head(head) && from_start(file.f) && png_create(&png, file.f))
        is_png = png_read_header(&png, &w, &h) == 0;
    if (!is_png && jpeg_head(head) && from_start(file.f)) {
        is_jpeg = jpeg_begin(&job) == 0;
        w = job.width;
        h = job.height;
        if (!is_jpeg && jpeg.err.stop == JpegStop::MEMORY) {
            fprintf(stderr, "%s: Out of memory.\n", path);
            return -1;
        }
        if (!is_jpeg && jpeg.err.stop == JpegStop::SCANS) {
            fprintf(stderr, "%s: Image data is corrupt?\n", path);
            return -1;
        }
    }
    if (!is_png && !is_jpeg) {
        fprintf(stderr, "%s: Unable to access file or file format unknown.\n", path);
        return 1;
    }
    const size_t bytes_per_pixel = is_jpeg ? job.bytes : 3;
    size_t bytes = 0;
    uint8_t* px = picture_fits(w, h) && picture_bytes(w, h, bytes_per_pixel, &bytes)
                      ? static_cast<uint8_t*>(malloc(bytes))
                      : nullptr;
    if (!px) {
        fprintf(stderr, "%s: Out of memory.\n", path);
        return -1;
    }
    prefault_pages(px, bytes);  // every byte is written by the decode
    uint8_t* alpha = nullptr;
    if ((is_png ? png_read_pixels(&png, px, &alpha) : jpeg_read_pixels(&job, px)) != 0) {
        fprintf(stderr, "%s: Image data is corrupt?\n", path);
        free(px);
        free(alpha);
        return -1;
    }
    surface->width = w;
    surface->height = h;
    if (bytes_per_pixel == 4)
        surface->pixels = px;
    else
        surface->rgb = px;
    surface->alpha = alpha;
    return 0;
}

}  // namespace

int decode_image(const char* path, Surface* surface)
{
    return decode_picture(path, surface, false);
}

int decode_image_xrgb(const char* path, Surface* surface)
{
    return decode_picture(path, surface, true);
}
