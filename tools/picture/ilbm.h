#pragma once
// IFF ILBM writer for 640x200-style planar pictures with ByteRun1 rows.
#include <cstdint>
#include <vector>

#include "image.h"

namespace picture {

constexpr int kIlbmPlanes = 4;

// FORM ILBM with BMHD, CMAP (16 colours) and BODY, in that order, so the colour map sits at
// offset 48 and the body data at offset 104 as the program's decoder expects. Each row of each
// plane is packed by itself. Width must be a multiple of 16 (ILBM rows are whole words) and
// colours must fit in four planes; anything else throws std::invalid_argument.
std::vector<std::uint8_t> encodeIlbm(const IndexedImage& image, const Palette& palette);

}  // namespace picture
