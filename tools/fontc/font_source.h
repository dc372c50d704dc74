// The font source text (assets/font/font.txt) and the 2560-byte table built from it.
//
// Source format: `;` starts a comment line, blank lines separate blocks, and a block is a
// header `code 0xNN` (two upper-case hex digits, optionally a space and a free comment)
// followed by exactly ten rows of eight characters, `#` lit and `.` dark. A code without a
// block is blank; a code may appear only once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace fontc {

inline constexpr int kGlyphCount = 256;
inline constexpr int kGlyphRows = 10;
inline constexpr int kGlyphColumns = 8;
inline constexpr std::size_t kFontTableBytes = kGlyphCount * kGlyphRows;

// One glyph, row 0 at the top; bit 7 of a row is its leftmost pixel.
using Glyph = std::array<std::uint8_t, kGlyphRows>;
using GlyphSet = std::array<Glyph, kGlyphCount>;
// Byte 256 * r + c is row r of code c.
using FontTable = std::array<std::uint8_t, kFontTableBytes>;

struct ParseError {
    int line = 0;  // 1-based line of the source the message is about
    std::string message;
};

// Parses a whole source text; stops at the first fault.
std::variant<GlyphSet, ParseError> parseFontSource(std::string_view text);

// True for the codes the program never draws anything at; a lit glyph there is a fault.
bool mustBeBlank(int code);

FontTable buildFontTable(const GlyphSet& glyphs);

}  // namespace fontc
