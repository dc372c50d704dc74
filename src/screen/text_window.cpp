/*
 * Turns a text page into a one-bit bitmap of 80-byte rows and copies a 160-row window of it into
 * plane 2. renderPage must run again whenever the page or language changes. blitTextWindow runs
 * every frame from scrollOffset.
 */
#include "screen/text_window.h"

#include <algorithm>

namespace meghivo::screen {

void TextWindow::renderPage() {
    text_.scrollOffset = 0;
    text_.bits.fill(0);
    const unsigned entry = pageEntry(text_);
    std::uint32_t lineStart = 0;
    std::uint32_t cursor = 0;
    for (const std::uint8_t code : pages_(entry)) {
        if (code == 0xFF) break;
        if (code == 0x09) {
            // A tab moves to the next multiple of eight columns: cursor 803 becomes 808, and 808
            // becomes 816.
            cursor = (cursor & ~7u) + 8;
        } else if (code == 0x0A) {
            lineStart += 800;
            cursor = lineStart;
        } else {
            drawGlyph(code, cursor);
            ++cursor;
        }
    }
    // lineStart ends at the last line's start, ten rows per line feed. With 40 line feeds it is
    // 32000, and maxScroll is 20000, so the window ends on that last line.
    text_.maxScroll = static_cast<std::uint16_t>(lineStart - 12000);
}

void drawGlyph(std::span<const std::uint8_t> font, std::uint8_t code, std::span<std::uint8_t> bitmap,
               std::uint32_t offset) {
    for (std::uint32_t r = 0; r < kGlyphRows; ++r) {
        const std::uint32_t at = offset + 80 * r;
        const std::size_t glyphByte = 256 * r + code;
        // The pages fit the buffer; a cell past its end is dropped rather than written astray.
        if (at < bitmap.size()) bitmap[at] = glyphByte < font.size() ? font[glyphByte] : 0;
    }
}

void TextWindow::drawGlyph(std::uint8_t code, std::uint32_t offset) {
    screen::drawGlyph(font_, code, text_.bits, offset);
}

void TextWindow::blitTextWindow() {
    // Map mask 4 writes plane 2 only; the window begins at screen offset 400, pixel row 5.
    screen_.setMapMask(4);
    // scrollOffset stays within 0..maxScroll <= 35200, so the 12800 bytes lie inside the buffer.
    const std::size_t start = std::min<std::size_t>(text_.scrollOffset, kTextBufferBytes - 12800);
    for (std::uint16_t i = 0; i < 12800; ++i)
        screen_.store(static_cast<std::uint16_t>(400 + i), text_.bits[start + i]);
}

}  // namespace meghivo::screen
