#pragma once
// The invitation picture: a quiet patterned background for the text window and the gadget bar.
#include <array>
#include <string_view>

#include "image.h"

namespace picture {

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 200;
constexpr int kWindowLastRow = 164;  // rows 0..164 carry the text window, in colours 1 and 2
constexpr int kBarLineRow = 165;     // the black line above the gadget bar

// Colour indices, with the roles the program gives them.
enum Colour : std::uint8_t {
    Black = 0,
    Background = 1,
    BackgroundPattern = 2,
    Label = 3,
    Logo = 4,
    Bar = 7,
};

const Palette& invitationPalette();

// Where each gadget's label may put its pixels (inclusive corners).
struct LabelBox {
    std::string_view text;
    int x0, y0, x1, y1;
};
const std::array<LabelBox, 6>& labelBoxes();

IndexedImage drawInvitation();

}  // namespace picture
