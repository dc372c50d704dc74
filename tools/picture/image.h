#pragma once
// A chunky 16-colour image and its 6-bit palette, the form the picture is drawn in.
#include <array>
#include <cstdint>
#include <vector>

namespace picture {

struct Rgb6 {
    std::uint8_t r = 0, g = 0, b = 0;  // each 0..63, as the VGA DAC takes them
};
using Palette = std::array<Rgb6, 16>;

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // one colour index 0..15 per pixel, row by row

    IndexedImage() = default;
    IndexedImage(int w, int h, std::uint8_t colour = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, colour) {}

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Drawing clips silently: shapes are allowed to run off the edge.
    void set(int x, int y, std::uint8_t colour) {
        if (contains(x, y)) pixels[static_cast<std::size_t>(y) * width + x] = colour;
    }
    void fillRect(int x0, int y0, int x1, int y1, std::uint8_t colour) {  // inclusive corners
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, colour);
    }
};

// The DAC's 6 bits widened to a full byte, spreading the top bits into the bottom ones.
constexpr std::uint8_t widen6(std::uint8_t c) { return static_cast<std::uint8_t>((c << 2) | (c >> 4)); }

}  // namespace picture
