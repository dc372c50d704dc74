#include <gtest/gtest.h>

#include <array>
#include <string>

#include "data/embedded.h"
#include "machine/machine.h"
#include "screen/text_window.h"
#include "support/harness.h"

namespace meghivo {
namespace {

// A font whose glyph for code c has the byte c in every row, so the buffer shows codes.
constexpr std::array<std::uint8_t, 2560> kCodeFont = [] {
    std::array<std::uint8_t, 2560> f{};
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 256; ++c) f[256 * r + c] = static_cast<std::uint8_t>(c);
    }
    return f;
}();

// Entry 10 (and every entry) of this fixture: set per test through a constant table.
using namespace std::string_view_literals;
constexpr std::array<std::string_view, 3> kPages = {
    "\tA\n1234567\tB\n12345678\tC\n\x0D"
    "D\xA0"
    "E\n\xFF"sv,
    "X\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nY\xFF"sv,  // 19 line feeds, no final one
    "\xFF"sv,
};
std::span<const std::uint8_t> fixturePage(unsigned entry) {
    const auto page = kPages[entry == 10 ? 0 : entry == 0 ? 1 : 2];
    return {reinterpret_cast<const std::uint8_t*>(page.data()), page.size()};
}

struct TextWindowTest : ::testing::Test {
    testing::RecordingConsole console;
    machine::Machine machine{testing::Harness::quietConfig(), console};
    screen::PlanarScreen planar{machine.bus, machine.vga};
    screen::TextWindow window{planar, kCodeFont, &fixturePage};

    std::uint8_t cell(int line, int column) const { return window.text().bits[800 * line + column]; }
};

TEST_F(TextWindowTest, TabsLineFeedsAndBlankCodes) {
    window.renderPage();          // title page at start
    EXPECT_EQ(cell(0, 8), 'A');   // tab at column 0 -> 8
    EXPECT_EQ(cell(1, 8), 'B');   // tab at column 7 -> 8
    EXPECT_EQ(cell(2, 16), 'C');  // tab at column 8 -> 16
    EXPECT_EQ(cell(3, 0), 0x0D);  // CR draws its (here visible) glyph and moves on
    EXPECT_EQ(cell(3, 1), 'D');
    EXPECT_EQ(cell(3, 2), 0xA0);
    EXPECT_EQ(cell(3, 3), 'E');
    // Every one of a glyph's ten rows lands 80 bytes apart.
    for (int r = 0; r < 10; ++r) EXPECT_EQ(window.text().bits[8 + 80 * r], 'A');
}

TEST_F(TextWindowTest, MaxScrollFollowsTheLineFeeds) {
    window.text().currentPage = 0;
    window.text().languageOffset = screen::kHungarian;
    window.renderPage();
    EXPECT_EQ(window.text().maxScroll, 800 * 19 - 12000);
    EXPECT_EQ(cell(19, 0), 'Y');  // a page without a final line feed keeps its last line
    // Fewer than 15 line feeds wrap below zero in 16 bits, as the original's arithmetic did.
    window.text().currentPage = 1;
    window.renderPage();
    EXPECT_EQ(window.text().maxScroll, static_cast<std::uint16_t>(0 - 12000));
}

TEST_F(TextWindowTest, RenderClearsAndReturnsToTheTop) {
    window.renderPage();
    window.text().scrollOffset = 800;
    window.text().currentPage = 1;
    window.renderPage();
    EXPECT_EQ(window.text().scrollOffset, 0);
    EXPECT_EQ(cell(0, 8), 0);
}

TEST_F(TextWindowTest, BlitCopiesTheWindowIntoPlaneTwoOnly) {
    window.text().bits.fill(0);
    window.text().bits[80 * 10] = 0xF0;      // pixel row 10
    window.text().bits[800 + 12720] = 0x0F;  // the window's last row at offset 800
    window.text().scrollOffset = 800;
    machine.vga.setMode(0x0E);
    window.blitTextWindow();
    EXPECT_EQ(machine.vga.plane(2)[400 + 12720], 0x0F);  // row 164
    EXPECT_EQ(machine.vga.plane(2)[400], 0xF0);          // row 5 shows pixel row 10
    EXPECT_EQ(machine.vga.plane(0)[400], 0);
    EXPECT_EQ(machine.vga.plane(2)[399], 0);
    EXPECT_EQ(machine.vga.plane(2)[13200], 0);
}

// The real pages: heading lines and the scroll limits of the page table.
TEST(EmbeddedPages, EveryEntryHasTheScrollLimitOfItsLineFeeds) {
    const std::uint16_t expected[11] = {35200, 19200, 3200,  14400, 25600, 24000,
                                        20000, 12800, 14400, 21600, 4800};
    testing::RecordingConsole console;
    machine::Machine m{testing::Harness::quietConfig(), console};
    screen::PlanarScreen planar{m.bus, m.vga};
    screen::TextWindow window{planar, data::font(), &data::page};
    for (std::uint16_t entry = 0; entry < 11; ++entry) {
        auto& t = window.text();
        t.currentPage = entry == 10 ? 10 : entry % 5;
        t.languageOffset = entry == 10 || entry >= 5 ? screen::kEnglish : screen::kHungarian;
        window.renderPage();
        EXPECT_EQ(t.maxScroll, expected[entry]) << "entry " << entry;
    }
}

}  // namespace
}  // namespace meghivo
