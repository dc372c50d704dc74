#include "screen/text_window.h"

#include <algorithm>

namespace meghivo::screen {

void TextWindow::renderPage() {
    text_.scrollOffset = 0;
    text_.bits.fill(0);
    const unsigned entry =
        text_.currentPage == kTitlePage ? kTitlePage : text_.currentPage + text_.languageOffset / 2;
    std::uint32_t lineStart = 0;
    std::uint32_t cursor = 0;
    for (const std::uint8_t code : pages_(entry)) {
        if (code == 0xFF) break;
        if (code == 0x09) {
            cursor = (cursor & ~7u) + 8;
        } else if (code == 0x0A) {
            lineStart += 800;
            cursor = lineStart;
        } else {
            drawGlyph(code, cursor);
            ++cursor;
        }
    }
    text_.maxScroll = static_cast<std::uint16_t>(lineStart - 12000);
}

void TextWindow::drawGlyph(std::uint8_t code, std::uint32_t offset) {
    for (std::uint32_t r = 0; r < 10; ++r) {
        const std::uint32_t at = offset + 80 * r;
        // The pages fit the buffer; a cell past its end is dropped rather than written astray.
        if (at < kTextBufferBytes) text_.bits[at] = font_[256 * r + code];
    }
}

void TextWindow::blitTextWindow() {
    screen_.setMapMask(4);
    // scrollOffset stays within 0..maxScroll <= 35200, so the 12800 bytes lie inside the buffer.
    const std::size_t start = std::min<std::size_t>(text_.scrollOffset, kTextBufferBytes - 12800);
    for (std::uint16_t i = 0; i < 12800; ++i)
        screen_.store(static_cast<std::uint16_t>(400 + i), text_.bits[start + i]);
}

}  // namespace meghivo::screen
