#pragma once
// Hand-drawn pixel letterings of the picture: glyphs as rows of '#' and '.', proportional widths.
#include <string_view>
#include <vector>

#include "image.h"

namespace picture {

struct Glyph {
    char code;
    std::vector<std::string_view> rows;  // all rows of a lettering have the same count
};

struct Lettering {
    int height = 0;      // rows per glyph
    int spacing = 1;     // blank columns between glyphs, before scaling
    int spaceWidth = 3;  // columns of a space, before scaling
    std::vector<Glyph> glyphs;
    const Glyph* find(char c) const;
};

// Gadget labels: lower case, 9 rows (2 ascender, 5 x-height, 2 descender).
const Lettering& labelLettering();
// The language switch label has 96 columns for 17 letters: 8 rows, 3-4 columns a letter.
const Lettering& compactLettering();
// The large logo in the gadget bar: capitals, 7 rows.
const Lettering& logoLettering();

struct Scale {
    int x = 1;
    int y = 1;
};

// Width in pixels of text set in the lettering; throws std::invalid_argument on a character
// the lettering lacks.
int textWidth(const Lettering& font, std::string_view text, Scale scale = {});
// Calls plot(x, y) for every lit pixel of the text with its top left corner at (x0, y0).
template <typename Plot>
void forEachTextPixel(const Lettering& font, std::string_view text, int x0, int y0, Scale scale, Plot&& plot);
// Draws the text in one colour.
void drawText(IndexedImage& image, const Lettering& font, std::string_view text, int x0, int y0,
              std::uint8_t colour, Scale scale = {});

}  // namespace picture

#include "lettering_impl.h"
