/*
 * A stand-alone reader for the ILBM files produced by the picture writer, used so the tests can
 * check the bytes on disk. The big-endian helpers and `id` read fixed-width fields and throw on
 * any read past the span's end, so a truncated file fails the test instead of reading garbage.
 * `readIlbm` checks the FORM header, then walks the chunks in order. It keeps the BMHD fields and
 * the raw CMAP bytes, and decodes BODY row by row and plane by plane through `unpackByteRun1`,
 * which advances a shared position in the body. The result is an `Ilbm` holding one colour index
 * per pixel.
 */
#pragma once
// A small ILBM reader written apart from the writer, so the tests check the file rather than
// the writer against itself.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace picture_test {

inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
    // The first byte is the most significant, so bytes 00 00 01 02 give 258.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
           b[at + 3];
}
inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
    // The bytes are promoted to int before shifting, so `b[at] << 8` keeps the high byte; the cast
    // only narrows the combined value.
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::string id(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
    // Four raw bytes become a string, so chunk and form ids compare directly against literals such
    // as "BODY".
    return std::string(b.begin() + at, b.begin() + at + 4);
}

// Unpacks ByteRun1 data until `length` bytes came out; throws when the input runs short or a
// run overshoots the requested length.
inline std::vector<std::uint8_t> unpackByteRun1(std::span<const std::uint8_t> in, std::size_t& pos,
                                                std::size_t length) {
    // `pos` is passed by reference, so successive calls continue where the previous row stopped.
    std::vector<std::uint8_t> out;
    while (out.size() < length) {
        if (pos >= in.size()) throw std::runtime_error("packed data ends early");
        const std::uint8_t n = in[pos++];
        // A control byte n below 0x80 copies the next n+1 bytes literally, so 0x01 copies two
        // bytes.
        if (n < 0x80) {
            if (pos + n + 1 > in.size()) throw std::runtime_error("literal runs past the data");
            out.insert(out.end(), in.begin() + pos, in.begin() + pos + n + 1);
            pos += n + 1;
        } else if (n > 0x80) {
            // A control byte above 0x80 repeats the next byte 257-n times, so 0xFE gives three
            // copies. A byte of exactly 0x80 matches neither branch and outputs nothing.
            if (pos >= in.size()) throw std::runtime_error("repeat without its value");
            out.insert(out.end(), 257 - n, in[pos++]);
        }
    }
    // A repeat can push `out` past `length` in one step; this catches that overshoot after the
    // loop ends.
    if (out.size() != length) throw std::runtime_error("a run crosses the row end");
    return out;
}

// Decoded image: the BMHD fields, the raw CMAP bytes, where BODY sits in the file, and the pixels.
struct Ilbm {
    int width = 0, height = 0, planes = 0, compression = 0;
    std::vector<std::uint8_t> cmap;
    std::size_t bodyOffset = 0, bodyLength = 0;
    std::vector<std::uint8_t> pixels;  // colour index per pixel
    // Pixels are stored row-major, so (x, y) sits at y*width + x, and there is no bounds check.
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Walks the FORM's chunks and decodes the planes of the body.
inline Ilbm readIlbm(std::span<const std::uint8_t> file) {
    // The FORM type sits at offset 8, after the 4-byte id and the 4-byte length.
    if (id(file, 0) != "FORM" || id(file, 8) != "ILBM") throw std::runtime_error("not a FORM ILBM");
    // The FORM length covers everything after its own 8-byte header, so a 1000-byte file must
    // declare 992.
    if (be32(file, 4) + 8 != file.size()) throw std::runtime_error("FORM length does not match the file");
    Ilbm img;
    bool haveHeader = false;
    // Chunks start at 12, right after "FORM", the length and "ILBM", and are read in file order.
    for (std::size_t at = 12; at < file.size();) {
        const std::string chunk = id(file, at);
        const std::uint32_t length = be32(file, at + 4);
        const std::size_t data = at + 8;
        if (data + length > file.size()) throw std::runtime_error(chunk + " runs past the file");
        if (chunk == "BMHD") {
            img.width = be16(file, data);
            img.height = be16(file, data + 2);
            // Within the BMHD data, width and height are the first two words, and planes and
            // compression are the bytes at offsets 8 and 10.
            img.planes = file[data + 8];
            img.compression = file[data + 10];
            haveHeader = true;
        } else if (chunk == "CMAP") {
            img.cmap.assign(file.begin() + data, file.begin() + data + length);
        } else if (chunk == "BODY") {
            // Decoding BODY needs width, height and planes, so BMHD must come first.
            if (!haveHeader) throw std::runtime_error("BODY before BMHD");
            img.bodyOffset = data;
            img.bodyLength = length;
            const std::span<const std::uint8_t> body = file.subspan(data, length);
            // The row length is width/8 bytes, so each plane row of a 640-wide image unpacks to 80
            // bytes.
            const std::size_t rowBytes = static_cast<std::size_t>(img.width) / 8;
            img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, 0);
            std::size_t pos = 0;
            // Planes are interleaved by row: every plane of row 0, then every plane of row 1, and
            // so on.
            for (int y = 0; y < img.height; ++y)
                for (int p = 0; p < img.planes; ++p) {
                    const auto row = unpackByteRun1(body, pos, rowBytes);
                    // The most significant bit of each byte is the leftmost pixel. A set bit in
                    // plane p adds 2^p to that pixel's index.
                    for (int x = 0; x < img.width; ++x)
                        if (row[x / 8] & (0x80 >> (x % 8)))
                            img.pixels[static_cast<std::size_t>(y) * img.width + x] |= 1 << p;
                }
            // Every BODY byte must be used by the rows; leftover packed data counts as an error.
            if (pos != body.size()) throw std::runtime_error("BODY has bytes after the last row");
        }
        // Chunks with an odd length are followed by one pad byte, which is skipped here.
        at = data + length + (length & 1);
    }
    // An empty pixel vector means no BODY chunk was seen, since the BODY branch fills pixels.
    if (img.pixels.empty()) throw std::runtime_error("no BODY");
    return img;
}

}  // namespace picture_test
