#include "screen/picture.h"

#include <algorithm>

namespace meghivo::screen {

namespace {
std::uint8_t byteAt(std::span<const std::uint8_t> data, std::size_t i) {
    return i < data.size() ? data[i] : 0;
}
std::uint16_t bigEndian16(std::span<const std::uint8_t> data, std::size_t i) {
    return static_cast<std::uint16_t>((byteAt(data, i) << 8) | byteAt(data, i + 1));
}
}  // namespace

void PictureDecoder::decodePicture(std::span<const std::uint8_t> picture, Palette& palette) {
    const std::uint16_t width = bigEndian16(picture, 20);
    // Rows beyond the screen and rows wider than it only ever land off-screen or in the next
    // row: a foreign picture is cut to the screen rather than left to run for minutes.
    const std::uint16_t rows = std::min<std::uint16_t>(bigEndian16(picture, 22), 200);
    const std::uint8_t planes = byteAt(picture, 28);
    const auto bytesPerRow = std::min<std::uint16_t>(static_cast<std::uint16_t>(width / 8), kBytesPerRow);

    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = byteAt(picture, 48 + i) >> 2;

    // A plain byte search, not a chunk walk: the first "BODY" in the first 768 bytes wins.
    std::size_t body = 0;
    while (body < 0x300 && !(byteAt(picture, body) == 'B' && byteAt(picture, body + 1) == 'O' &&
                             byteAt(picture, body + 2) == 'D' && byteAt(picture, body + 3) == 'Y')) {
        ++body;
    }
    std::size_t input = body + 8;
    for (std::uint32_t r = 0; r < rows; ++r) {
        // Every plane of the row is unpacked; from the fifth on the map mask (16 or more)
        // selects no plane, so their bytes are passed over.
        for (unsigned plane = 0; plane < planes; ++plane) {
            screen_.setMapMask(static_cast<std::uint8_t>(plane < 4 ? 1u << plane : 0));
            input = unpackRow(picture, input, r * kBytesPerRow, bytesPerRow);
        }
    }
}

std::size_t PictureDecoder::unpackRow(std::span<const std::uint8_t> picture, std::size_t input,
                                      std::uint32_t screenOffset, std::uint16_t bytesPerRow) {
    // Video memory is 64 KiB a plane: offsets wrap there as a real segment does.
    std::uint32_t destination = screenOffset;
    const std::uint32_t rowEnd = screenOffset + bytesPerRow;
    // The row end is tested only before a control byte: a run that crosses it is written in
    // full into the next row, which that row's own unpacking then overwrites.
    while (destination < rowEnd) {
        const std::uint8_t n = byteAt(picture, input++);
        if (n < 0x80) {
            for (int i = 0; i <= n; ++i)
                screen_.store(static_cast<std::uint16_t>(destination++), byteAt(picture, input++));
        } else if (n > 0x80) {
            const std::uint8_t value = byteAt(picture, input++);
            for (int i = 0; i < 257 - n; ++i) screen_.store(static_cast<std::uint16_t>(destination++), value);
        }
        // 0x80 is a no-op: only the control byte is consumed.
    }
    return input;
}

}  // namespace meghivo::screen
