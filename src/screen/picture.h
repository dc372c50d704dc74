// The picture decoder: an IFF ILBM with ByteRun1 rows, unpacked straight into the planes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "screen/planar_screen.h"

namespace meghivo::screen {

// 16 colours x red, green, blue, 6 bits each.
using Palette = std::array<std::uint8_t, 48>;

class PictureDecoder {
public:
    explicit PictureDecoder(PlanarScreen& screen) : screen_(screen) {}

    // Unpacks the picture into all four planes and fills the palette. The picture is part of
    // the program, yet reads past its end give zero bytes rather than stray memory.
    void decodePicture(std::span<const std::uint8_t> picture, Palette& palette);
    // One row of one plane through the current map mask; returns the input position after it.
    std::size_t unpackRow(std::span<const std::uint8_t> picture, std::size_t input,
                          std::uint32_t screenOffset, std::uint16_t bytesPerRow);

private:
    PlanarScreen& screen_;
};

}  // namespace meghivo::screen
