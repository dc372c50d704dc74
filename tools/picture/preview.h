#pragma once
// PNG previews of the picture in its real colours, for review.
#include <optional>
#include <string>

#include "image.h"

namespace picture {

// Writes the image through the palette as an 8-bit RGB PNG, each row repeated rowRepeat times
// (2 approximates the tall pixels of the 640x200 mode on a 4:3 screen). Returns an error line.
std::optional<std::string> writePreviewPng(const std::string& path, const IndexedImage& image,
                                           const Palette& palette, int rowRepeat = 1);

}  // namespace picture
