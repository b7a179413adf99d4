#include "support/pictures.h"

#include <cstdlib>
#include <initializer_list>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

#include "support/files.h"

namespace {

// `count` copies of the bytes of one pixel.
std::vector<uint8_t> repeated(size_t count, std::initializer_list<uint8_t> pixel)
{
    std::vector<uint8_t> out;
    out.reserve(count * pixel.size());
    for (size_t i = 0; i < count; i++)
        out.insert(out.end(), pixel);
    return out;
}

}  // namespace

std::vector<uint8_t> encode_png(const PngPicture& pic)
{
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error in the calls below by jumping back here with a non-zero value; both
    // structs are freed before the throw.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng write failed");
    }
    // libpng takes a plain function pointer, so the lambda captures nothing and reaches the vector
    // through the io pointer.
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, size_t n) {
            auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, pic.width, pic.height, pic.bit_depth, pic.colour_type,
                 pic.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // Takes whole triples only: 7 palette bytes give 2 colours and the last byte is ignored.
    for (size_t i = 0; i + 2 < pic.palette.size(); i += 3)
        pal.push_back({pic.palette[i], pic.palette[i + 1], pic.palette[i + 2]});
    if (!pal.empty())
        png_set_PLTE(png, info, pal.data(), int(pal.size()));
    png_color_16 key{};
    if (!pic.trns.empty()) {
        if (pic.colour_type == PNG_COLOR_TYPE_PALETTE) {
            // One alpha for each palette entry from the first on; entries past the end of trns
            // stay opaque.
            png_set_tRNS(png, info, pic.trns.data(), int(pic.trns.size()), nullptr);
        } else {
            // Each channel of the key comes from one byte of trns, so it lies in 0 to 255 at every
            // bit depth. A missing green or blue counts as 0.
            key.gray = key.red = pic.trns[0];
            key.green = pic.trns.size() > 1 ? pic.trns[1] : 0;
            key.blue = pic.trns.size() > 2 ? pic.trns[2] : 0;
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    // Follows from the header set above: 3 pixels take 9 bytes as 8-bit RGB but 1 byte as 1-bit
    // grey.
    const size_t row = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(pic.height);
    std::vector<uint8_t> data = pic.samples;
    // Short samples are filled up with zeros and surplus ones dropped, so the row pointers stay
    // inside data. An 8-bit RGB picture of 2 x 2 needs 12 bytes; given 9, it gets 3 zeros. The
    // resize must come before the pointers are taken, as it may move the buffer.
    data.resize(row * pic.height);
    for (uint32_t y = 0; y < pic.height; ++y)
        rows[y] = data.data() + y * row;
    // Takes the whole picture and runs the interlace passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

void write_png(const std::string& path, const PngPicture& pic)
{
    write_file(path, encode_png(pic));
}

PngPicture rgba_png(uint32_t width, uint32_t height, std::vector<uint8_t> rgba)
{
    // The values are matched by position, so they must follow the order of the fields in
    // PngPicture.
    return PngPicture{width, height, PNG_COLOR_TYPE_RGBA, 8, false, std::move(rgba), {}, {}};
}

PngPicture flat_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    // Widened before multiplying, so that the product is not cut to 32 bits where size_t is
    // larger.
    return rgba_png(width, height, repeated(size_t(width) * height, {r, g, b, a}));
}

std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                                 const JpegOptions& options)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = options.grey ? 1 : 3;
    c.in_color_space = options.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, options.quality, TRUE);
    if (!options.grey) {
        c.comp_info[0].h_samp_factor = options.h_samp;
        c.comp_info[0].v_samp_factor = options.v_samp;
    }
    if (options.progressive)
        jpeg_simple_progression(&c);
    // The DC coefficients whole in one scan, then each AC coefficient of
    // each component from bit 9 down, one bit a scan.
    std::vector<jpeg_scan_info> scans;
    if (options.every_scan) {
        constexpr int TOP_BIT = 9;
        jpeg_scan_info dc{};
        dc.comps_in_scan = c.num_components;
        for (int k = 0; k < c.num_components; ++k)
            dc.component_index[k] = k;
        scans.push_back(dc);
        for (int k = 0; k < c.num_components; ++k)
            for (int coef = 1; coef < 64; ++coef)
                for (int bit = TOP_BIT; bit >= 0; --bit) {
                    jpeg_scan_info s{};
                    s.comps_in_scan = 1;
                    s.component_index[0] = k;
                    s.Ss = s.Se = coef;
                    s.Ah = bit == TOP_BIT ? 0 : bit + 1;
                    s.Al = bit;
                    scans.push_back(s);
                }
        c.scan_info = scans.data();
        c.num_scans = int(scans.size());
    }
    if (options.exif)
        c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    if (options.exif) {
        static const uint8_t app1[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1, sizeof app1);
    }
    std::vector<uint8_t> grey(width);
    while (c.next_scanline < height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + size_t(c.next_scanline) * width * 3;
        if (options.grey) {
            for (uint32_t x = 0; x < width; ++x)
                grey[x] = row[3 * x];
            row = grey.data();
        }
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(mem, mem + size);
    std::free(mem);
    return bytes;
}

void write_jpeg(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                const JpegOptions& options)
{
    write_file(path, encode_jpeg(width, height, rgb, options));
}

std::vector<uint8_t> flat_rgb(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b)
{
    return repeated(size_t(width) * height, {r, g, b});
}
