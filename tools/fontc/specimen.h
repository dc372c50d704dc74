// Review pictures of a font: the whole code chart, and lines of text as the program shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "font_source.h"

namespace fontc {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows of width * 3 bytes
};

// A 16 x 16 chart with hex labels; each glyph pixel becomes 4 x 8 image pixels, about the
// shape of a pixel of the 640 x 200 screen.
RgbImage renderSpecimen(const GlyphSet& glyphs);

// Lines of already-encoded codes, white on the window's purple.
RgbImage renderText(const GlyphSet& glyphs, const std::vector<std::string>& lines);

// Encodes UTF-8 text the way the pages do (ISO 8859-2, u/U with acute at 0x84/0x85, box
// pieces and dots at their code page 437 codes); a character the font lacks becomes '?'.
// A literal \xNN gives code NN, to show codes that have no character.
std::string encodeForFont(const std::string& utf8);

// Returns an empty string on success, else the reason.
std::string writePng(const std::string& path, const RgbImage& image);

}  // namespace fontc
