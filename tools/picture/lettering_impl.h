/*
 * Calls plot once for every pixel a string covers, with each '#' cell of a glyph drawn as a
 * scale.x by scale.y block, and advances the pen by glyph width, spacing and space width.
 */
#pragma once
#include <stdexcept>
#include <string>

namespace picture {

template <typename Plot>
void forEachTextPixel(const Lettering& font, std::string_view text, int x0, int y0, Scale scale,
                      Plot&& plot) {
    int x = x0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The gap goes before every character except the first, spaces included, so "A B" gets two
        // gaps around one space width.
        if (i > 0) x += font.spacing * scale.x;
        if (text[i] == ' ') {
            x += font.spaceWidth * scale.x;
            continue;
        }
        const Glyph* g = font.find(text[i]);
        if (!g) throw std::invalid_argument(std::string("no glyph for '") + text[i] + "'");
        // Width is taken from the first row, and rows are read up to font.height.
        const int w = static_cast<int>(g->rows.front().size());
        for (int r = 0; r < font.height; ++r)
            for (int c = 0; c < w; ++c)
                if (g->rows[r][c] == '#')
                    for (int dy = 0; dy < scale.y; ++dy)
                        for (int dx = 0; dx < scale.x; ++dx)
                            plot(x + c * scale.x + dx, y0 + r * scale.y + dy);
        x += w * scale.x;
    }
}

}  // namespace picture
