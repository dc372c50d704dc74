/*
 * Serialises an IndexedImage as a FORM ILBM after checking its size and colours. The BMHD and CMAP
 * chunks have fixed lengths. BODY holds every picture row as four plane rows, each packed on its
 * own by packByteRun1. The FORM and BODY lengths start as zero placeholders and are filled in by
 * patch32 once the data is written; all multi-byte values are big-endian.
 */
#include "ilbm.h"

#include <stdexcept>
#include <string>

#include "byterun1.h"

namespace picture {

namespace {

// Big-endian, most significant byte first, as IFF requires.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
// The array of five takes a four-letter literal with its terminator; only the four letters are
// written.
void putId(std::vector<std::uint8_t>& out, const char (&id)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}
void patch32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::vector<std::uint8_t> encodeIlbm(const IndexedImage& image, const Palette& palette) {
    // A width that is a multiple of 16 makes every plane row a whole number of 16-bit words, and
    // the 0xFFFF limits keep the casts to uint16_t lossless.
    if (image.width <= 0 || image.height <= 0 || image.width % 16 != 0 || image.width > 0xFFFF ||
        image.height > 0xFFFF)
        throw std::invalid_argument("picture size " + std::to_string(image.width) + "x" +
                                    std::to_string(image.height) + " cannot be stored as ILBM rows");
    for (std::uint8_t c : image.pixels)
        if (c >= (1 << kIlbmPlanes))
            throw std::invalid_argument("colour " + std::to_string(c) + " does not fit in four planes");

    const auto width = static_cast<std::uint16_t>(image.width);
    const auto height = static_cast<std::uint16_t>(image.height);
    std::vector<std::uint8_t> out;
    putId(out, "FORM");
    put32(out, 0);  // patched once the size is known
    putId(out, "ILBM");

    putId(out, "BMHD");
    put32(out, 20);
    put16(out, width);
    put16(out, height);
    put16(out, 0);  // x origin
    put16(out, 0);  // y origin
    out.push_back(kIlbmPlanes);
    out.push_back(0);  // no mask plane
    out.push_back(1);  // ByteRun1
    out.push_back(0);  // pad
    put16(out, 1);     // transparent colour: the background
    out.push_back(1);  // aspect 1:1
    out.push_back(1);
    put16(out, width);  // page size
    put16(out, height);

    putId(out, "CMAP");
    // 16 entries of 3 bytes; widen6 turns 53 into (212 | 3) = 215.
    put32(out, 48);
    for (const Rgb6& c : palette) {
        out.push_back(widen6(c.r));
        out.push_back(widen6(c.g));
        out.push_back(widen6(c.b));
    }

    putId(out, "BODY");
    const std::size_t bodyLengthAt = out.size();
    put32(out, 0);
    const std::size_t bodyStart = out.size();
    const int rowBytes = image.width / 8;
    std::vector<std::uint8_t> planeRow(static_cast<std::size_t>(rowBytes));
    for (int y = 0; y < image.height; ++y) {
        // Within each picture row the planes follow one another, plane 0 holding bit 0 of the
        // colour index.
        for (int plane = 0; plane < kIlbmPlanes; ++plane) {
            std::fill(planeRow.begin(), planeRow.end(), 0);
            for (int x = 0; x < image.width; ++x)
                if ((image.at(x, y) >> plane) & 1)
                    planeRow[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            const auto packed = packByteRun1(planeRow);
            out.insert(out.end(), packed.begin(), packed.end());
        }
    }
    // The BODY length excludes the pad byte added below, while the FORM length counts everything
    // after "FORM" and its own size field, hence size minus 8.
    const std::size_t bodyLength = out.size() - bodyStart;
    patch32(out, bodyLengthAt, static_cast<std::uint32_t>(bodyLength));
    if (bodyLength % 2 != 0) out.push_back(0);  // IFF chunks start on even offsets
    patch32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

}  // namespace picture
