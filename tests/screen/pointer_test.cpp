#include <gtest/gtest.h>

#include "machine/machine.h"
#include "screen/pointer.h"
#include "support/harness.h"

namespace meghivo {
namespace {

struct PointerTest : ::testing::Test {
    PointerTest() {
        machine.vga.setMode(0x0E);
        pointer.buildPointerShapes();
    }
    // Fills the four planes so every pixel has colour `c`.
    void paint(int c) {
        for (int p = 0; p < 4; ++p) {
            planar.setMapMask(static_cast<std::uint8_t>(1 << p));
            for (std::uint32_t i = 0; i < 0x10000; ++i)
                planar.store(static_cast<std::uint16_t>(i), (c >> p) & 1 ? 0xFF : 0x00);
        }
    }
    testing::RecordingConsole console;
    machine::Machine machine{testing::Harness::quietConfig(), console};
    screen::PlanarScreen planar{machine.bus, machine.vga};
    screen::Pointer pointer{planar};
};

TEST_F(PointerTest, VariantsAreTheArrowMovedRight) {
    const auto& s = pointer.shapes();
    for (int k = 1; k < 8; ++k) {
        for (int row = 0; row < 16; ++row) {
            const auto bits = [&](const std::array<std::uint8_t, 384>& t, int v) {
                return (t[48 * v + 3 * row] << 16) | (t[48 * v + 3 * row + 1] << 8) | t[48 * v + 3 * row + 2];
            };
            EXPECT_EQ(bits(s.image, k), bits(s.image, 0) >> k) << "variant " << k << " row " << row;
            EXPECT_EQ(bits(s.mask, k), (bits(s.mask, 0) >> k) | (0xFFFFFF << (24 - k) & 0xFFFFFF));
        }
    }
}

TEST_F(PointerTest, DrawsOutlineAndFillAndRestoresWhatItCovered) {
    paint(1);
    pointer.savePointerBackground(101, 50);  // variant 5
    pointer.drawPointer();
    EXPECT_EQ(machine.vga.pixelIndex(101, 50), 0);   // outline at the hot spot
    EXPECT_EQ(machine.vga.pixelIndex(102, 51), 15);  // fill
    EXPECT_EQ(machine.vga.pixelIndex(116, 51), 1);   // right of row 1's outline: unchanged
    EXPECT_EQ(machine.vga.pixelIndex(100, 50), 1);   // left of the hot spot: unchanged
    EXPECT_EQ(machine.vga.pixelIndex(101, 66), 1);   // below the 16 rows
    pointer.redrawPointer(300, 120);
    for (int y = 50; y < 66; ++y) {
        for (int x = 101; x < 117; ++x) ASSERT_EQ(machine.vga.pixelIndex(x, y), 1) << x << "," << y;
    }
    EXPECT_EQ(machine.vga.pixelIndex(300, 120), 0);
}

TEST_F(PointerTest, EdgesAndOffScreenRows) {
    struct Case {
        std::uint16_t x, y;
        std::uint16_t offset;
    };
    // Column 624 wraps its third byte into the next row's first; row 200 lies wholly off-screen.
    for (const Case c : {Case{624, 0, 78}, Case{624, 200, 16078}, Case{0, 185, 14800}}) {
        SCOPED_TRACE(::testing::Message() << "pointer at " << c.x << "," << c.y);
        paint(2);
        pointer.savePointerBackground(c.x, c.y);
        EXPECT_EQ(pointer.state().screenOffset, c.offset);
        pointer.drawPointer();
        if (c.y == 200) {
            EXPECT_EQ(machine.vga.pixelIndex(624, 199), 2);  // wholly below the screen
        }
        // Variant 0 leaves the third byte alone, so nothing shows at the next row's left edge.
        if (c.y < 185) {
            EXPECT_EQ(machine.vga.pixelIndex(0, c.y + 1), 2);
        }
        pointer.restorePointerBackground();
    }
}

}  // namespace
}  // namespace meghivo
