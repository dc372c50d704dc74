/*
 * Draws the software mouse pointer into all four planes while keeping the picture beneath it.
 * buildPointerShapes runs once and fills eight copies of the arrow, each shifted one pixel further
 * right. savePointerBackground records the 16 rows of 3 bytes under the pointer in every plane.
 * drawPointer then combines that area with the matching copy, and restorePointerBackground writes
 * the saved bytes back at the same offset.
 */
#include "screen/pointer.h"

#include "data/embedded.h"

namespace meghivo::screen {

void Pointer::buildPointerShapes() {
    const auto image0 = data::pointerImage();
    const auto mask0 = data::pointerMask();
    std::copy(image0.begin(), image0.end(), shapes_.image.begin());
    std::copy(mask0.begin(), mask0.end(), shapes_.mask.begin());
    // Each variant is the one before moved a pixel right: a 0 enters the image, a 1 the mask.
    for (std::size_t i = 48; i < 384; i += 3) {
        auto shift = [i](std::array<std::uint8_t, 384>& t, std::uint32_t enter) {
            const std::uint32_t row = (static_cast<std::uint32_t>(t[i - 48]) << 16) |
                                      (static_cast<std::uint32_t>(t[i - 47]) << 8) | t[i - 46];
            const std::uint32_t shifted = (row >> 1) | (enter << 23);
            t[i] = static_cast<std::uint8_t>(shifted >> 16);
            t[i + 1] = static_cast<std::uint8_t>(shifted >> 8);
            t[i + 2] = static_cast<std::uint8_t>(shifted);
        };
        shift(shapes_.image, 0);
        shift(shapes_.mask, 1);
    }
}

void Pointer::savePointerBackground(std::uint16_t mouseX, std::uint16_t mouseY) {
    // The pixel within the byte picks the variant. At mouseX 443 and mouseY 40, the offset is 3255
    // (byte 55 of row 40) and the variant offset is 144 (variant 3).
    state_.screenOffset = static_cast<std::uint16_t>(mouseY * 80 + mouseX / 8);
    state_.variantOffset = static_cast<std::uint16_t>((mouseX % 8) * 48);
    for (std::uint8_t p = 0; p < 4; ++p) {
        screen_.setReadMap(p);
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 3; ++j) {
                state_.saved[p][3 * i + j] =
                    screen_.load(static_cast<std::uint16_t>(state_.screenOffset + 80 * i + j));
            }
        }
    }
}

void Pointer::drawPointer() {
    for (std::uint8_t p = 0; p < 4; ++p) {
        screen_.setMapMask(static_cast<std::uint8_t>(1u << p));
        screen_.setReadMap(p);
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 3; ++j) {
                const auto at = static_cast<std::uint16_t>(state_.screenOffset + 80 * i + j);
                const std::size_t k = state_.variantOffset + 3 * i + j;
                // Mask bits of 0 clear a background pixel and image bits then flip it; the same
                // shape is applied to each plane in turn, with read and write both set to that
                // plane.
                screen_.store(
                    at, static_cast<std::uint8_t>((screen_.load(at) & shapes_.mask[k]) ^ shapes_.image[k]));
            }
        }
    }
}

void Pointer::restorePointerBackground() {
    for (std::uint8_t p = 0; p < 4; ++p) {
        screen_.setMapMask(static_cast<std::uint8_t>(1u << p));
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 3; ++j) {
                screen_.store(static_cast<std::uint16_t>(state_.screenOffset + 80 * i + j),
                              state_.saved[p][3 * i + j]);
            }
        }
    }
}

// Restoring before saving keeps the old arrow out of the newly saved background.
void Pointer::redrawPointer(std::uint16_t mouseX, std::uint16_t mouseY) {
    restorePointerBackground();
    savePointerBackground(mouseX, mouseY);
    drawPointer();
}

}  // namespace meghivo::screen
