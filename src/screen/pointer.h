// The software mouse pointer: a 16x16 arrow kept as an XOR image and an AND mask in eight
// pre-shifted variants, drawn into all four planes over a saved background.
#pragma once

#include <array>
#include <cstdint>

#include "screen/planar_screen.h"

namespace meghivo::screen {

struct PointerShapes {
    std::array<std::uint8_t, 384> image{};
    std::array<std::uint8_t, 384> mask{};
};

struct PointerState {
    std::uint16_t screenOffset = 16000;  // off-screen until first shown
    std::uint16_t variantOffset = 0;     // variant * 48
    std::array<std::array<std::uint8_t, 48>, 4> saved{};
};

class Pointer {
public:
    explicit Pointer(PlanarScreen& screen) : screen_(screen) {}

    void buildPointerShapes();
    void savePointerBackground(std::uint16_t mouseX, std::uint16_t mouseY);
    void drawPointer();
    void restorePointerBackground();
    void redrawPointer(std::uint16_t mouseX, std::uint16_t mouseY);

    const PointerShapes& shapes() const { return shapes_; }
    const PointerState& state() const { return state_; }

private:
    PlanarScreen& screen_;
    PointerShapes shapes_;
    PointerState state_;
};

}  // namespace meghivo::screen
