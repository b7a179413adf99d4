/*
 * Decodes a JPEG or PNG file into one tightly packed buffer of 8-bit samples, top row first, by
 * pointing the library's row pointers straight into the caller's vector. The entry point at the
 * end picks the decoder by file name. Both decoders leave library errors by longjmp, landing in a
 * setjmp branch that frees the library's structures and returns false. Width and height are stored
 * only after the last row is read, while the vector may already be resized when a decode fails.
 */
#include "bare_decode.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

struct JpegError {
    // Has to stay the first member, since jpeg_fail casts the library's pointer to it back to
    // JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    std::fprintf(stderr, "bare decode: libjpeg: %s\n", text);
    // libjpeg does not expect error_exit to return, so control goes back to the decoder's setjmp.
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

struct File {
    FILE* f;
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "rbe"))
    {
        if (!f)
            std::fprintf(stderr, "bare decode: open %s: %s\n", path.c_str(), std::strerror(errno));
    }
    ~File()
    {
        if (f)
            std::fclose(f);
    }
};

}  // namespace

bool bare_decode_jpeg(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height)
{
    File file(path);
    if (!file.f)
        return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * 3;
    pixels->resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        // A batch may yield fewer rows than asked for, so the loop follows output_scanline, which
        // the library advances. With 100 rows and 90 done, n is 10.
        JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
        for (JDIMENSION i = 0; i < n; i++)
            rows[i] = pixels->data() + (cinfo.output_scanline + i) * stride;
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    *width = int(cinfo.output_width);
    *height = int(cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool bare_decode_png(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height, int* channels)
{
    File file(path);
    if (!file.f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Null here means either creation failed; the destroy call accepts a null png.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fprintf(stderr, "bare decode: png_create_read_struct failed\n");
        return false;
    }
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file.f);
    png_read_info(png, info);
    // The transformations every picture of the launcher may need; those that
    // do not apply cost nothing.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // Has to follow the transformation requests: the channel count and the stride below describe
    // the converted rows, so a palette picture without transparency reports 3.
    png_read_update_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int ch = png_get_channels(png, info);
    const size_t stride = size_t(w) * ch;
    pixels->resize(stride * h);
    rows.resize(h);
    for (uint32_t y = 0; y < h; y++)
        rows[y] = pixels->data() + y * stride;
    // Takes all row pointers at once because an interlaced picture revisits rows over several
    // passes.
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    *width = int(w);
    *height = int(h);
    *channels = ch;
    return true;
}

bool bare_decode(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height, int* channels)
{
    // The match is case-sensitive, and the size test keeps the subtraction from wrapping on short
    // names.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
        return bare_decode_png(path, pixels, width, height, channels);
    *channels = 3;
    return bare_decode_jpeg(path, pixels, width, height);
}
