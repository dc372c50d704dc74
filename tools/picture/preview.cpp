/*
 * Converts an indexed image to RGB through a palette and streams it to a PNG with libpng, reusing
 * one row buffer for every output row. Failures come back as text, including those libpng raises
 * by jumping back to the setjmp point.
 */
#include "preview.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace picture {

std::optional<std::string> writePreviewPng(const std::string& path, const IndexedImage& image,
                                           const Palette& palette, int rowRepeat) {
    if (rowRepeat < 1) return "row repeat must be at least 1";
    // The file is closed on every return path, including after a libpng error jump, because the
    // unique_ptr owns it.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return "cannot write " + path + ": " + std::strerror(errno);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // info stays null if either allocation failed, so one check covers both.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "cannot set up the PNG writer";
    }
    // One RGB row at 3 bytes per pixel, sized before setjmp and rewritten for each source row.
    std::vector<png_byte> rgb(static_cast<std::size_t>(image.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "cannot write " + path + ": PNG encoding failed";
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height * rowRepeat), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Only the low four bits select the colour, so indices above 15 wrap onto the first 16
            // entries.
            const Rgb6& c = palette[image.at(x, y) & 15];
            rgb[3 * x] = widen6(c.r);
            rgb[3 * x + 1] = widen6(c.g);
            rgb[3 * x + 2] = widen6(c.b);
        }
        // The header height is height times rowRepeat to match these writes, so with 2 a 200-row
        // image becomes 400 rows.
        for (int i = 0; i < rowRepeat; ++i) png_write_row(png, rgb.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The flush makes buffered write errors show up before success is reported.
    if (std::fflush(file.get()) != 0) return "cannot write " + path + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace picture
