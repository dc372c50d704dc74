/*
 * Encodes 0x00RRGGBB pixels as an 8-bit RGB PNG through libpng into an OutputFile that is
 * committed only when encoding succeeds. writePng creates the file and a row buffer, and encode
 * registers the callbacks with one PngTarget as both I/O and error pointer. onWrite forwards each
 * block to the file, and onError records libpng's first message and jumps back to the setjmp in
 * encode. On failure, the file's own reason, or else that message, goes into error and the file is
 * aborted.
 */
#include "host/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <vector>

#include "host/console.h"
#include "host/output_file.h"

namespace meghivo::host {

namespace {

// What libpng says goes nowhere but here: the caller reports a failure in one line of ours.
struct PngTarget {
    OutputFile file;
    std::string libraryError;
};

void onWrite(png_structp png, png_bytep data, png_size_t size) {
    auto& target = *static_cast<PngTarget*>(png_get_io_ptr(png));
    // A failed write becomes a libpng error, so it ends in onError and the jump back to encode.
    if (!target.file.write(data, size)) png_error(png, "write failed");
}
void onFlush(png_structp) {}
void onError(png_structp png, png_const_charp message) {
    auto& target = *static_cast<PngTarget*>(png_get_error_ptr(png));
    // Only the first message is kept, so later errors cannot replace the cause.
    if (target.libraryError.empty()) target.libraryError = message;
    // png_longjmp does not return: control goes back to the setjmp in encode.
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// All C++ objects live outside: a libpng error jumps back to the setjmp below.
bool encode(PngTarget& target, const std::uint32_t* pixels, int width, int height,
            std::vector<png_byte>& row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // setjmp returns nonzero when onError jumps back, and the same branch destroys whatever was
    // created.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &target, onWrite, onFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixels are row-major; for example, 0x00123456 gives the bytes 0x12, 0x34 and 0x56.
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            row[3 * x] = static_cast<png_byte>(p >> 16);
            row[3 * x + 1] = static_cast<png_byte>(p >> 8);
            row[3 * x + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height,
              std::string* error) {
    PngTarget target{OutputFile::create(path), {}};
    // The row is made here so that a longjmp out of encode skips no destructor.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    // A sequence of frames the run can make again need not wait for the disk each time.
    if (target.file.ok() && encode(target, pixels, width, height, row) &&
        target.file.commit(OutputFile::Sync::No))
        return true;
    // When the file reports no reason of its own, libpng's first message stands as the reason.
    if (target.file.reason().empty()) target.file.fail(target.libraryError);
    if (error != nullptr) *error = "cannot write '" + printable(path) + "': " + target.file.reason();
    target.file.abort();
    return false;
}

bool writeScreenPng(const std::string& path, const machine::Vga& vga, std::string* error) {
    // The buffer holds one 0x00RRGGBB value per pixel of the kWidth by kHeight screen.
    std::vector<std::uint32_t> pixels(machine::Vga::kWidth * machine::Vga::kHeight);
    vga.toRgb(pixels.data());
    return writePng(path, pixels.data(), machine::Vga::kWidth, machine::Vga::kHeight, error);
}

}  // namespace meghivo::host
