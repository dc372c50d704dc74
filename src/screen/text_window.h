// Font, text pages and the scrolling text window: a page is drawn once into a one-bit
// bitmap taller than the window, and 160 rows of it are copied into plane 2 every frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "screen/planar_screen.h"

namespace meghivo::screen {

inline constexpr std::size_t kTextBufferBytes = 48000;  // 600 pixel rows of 80 bytes
inline constexpr std::uint16_t kTitlePage = 10;
inline constexpr std::uint16_t kEnglish = 10;
inline constexpr std::uint16_t kHungarian = 0;

struct TextBuffer {
    std::array<std::uint8_t, kTextBufferBytes> bits{};
    std::uint16_t scrollOffset = 0;  // byte offset of the window's top row, a multiple of 80
    std::uint16_t maxScroll = 0;
    std::uint16_t currentPage = kTitlePage;
    std::uint16_t languageOffset = kEnglish;
};

// The page entry a buffer shows: the title, or a topic in the language chosen.
constexpr unsigned pageEntry(const TextBuffer& text) {
    return text.currentPage == kTitlePage ? kTitlePage : text.currentPage + text.languageOffset / 2u;
}

// Glyph `code` of the font (row r of every glyph at bytes 256r..256r+255, ten rows) into a
// one-bit bitmap of 80-byte rows, its top byte at offset; rows past the end are dropped.
inline constexpr int kGlyphRows = 10;
void drawGlyph(std::span<const std::uint8_t> font, std::uint8_t code, std::span<std::uint8_t> bitmap,
               std::uint32_t offset);

class TextWindow {
public:
    // font: 2560 bytes; page(entry) gives a page up to its closing 0xFF.
    using PageSource = std::span<const std::uint8_t> (*)(unsigned entry);
    TextWindow(PlanarScreen& screen, std::span<const std::uint8_t> font, PageSource pages)
        : screen_(screen), font_(font), pages_(pages) {}

    void renderPage();
    void drawGlyph(std::uint8_t code, std::uint32_t offset);
    void blitTextWindow();

    TextBuffer& text() { return text_; }
    const TextBuffer& text() const { return text_; }

private:
    PlanarScreen& screen_;
    std::span<const std::uint8_t> font_;
    PageSource pages_;
    TextBuffer text_;
};

}  // namespace meghivo::screen
