/*
 * Turns the font source text into a set of 256 glyphs and repacks a glyph set into the row-major
 * font table. parseFontSource reads the text one line at a time in one of two states: between
 * blocks, where code is -1, or inside a block. Each finished ten-row block goes to closeBlock,
 * which rejects ink on any code that mustBeBlank names. The first fault ends parsing with a
 * ParseError that carries the 1-based source line. hexCode and printable only shape the error
 * messages.
 */
#include "font_source.h"

#include <cstdio>

namespace fontc {
namespace {

std::string hexCode(int code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns the code of a `code 0xNN[ comment]` line, or -1.
int headerCode(std::string_view line) {
    constexpr std::string_view prefix = "code 0x";
    // The line needs the prefix plus two digit characters, so "code 0x4" is too short and gives
    // -1.
    if (line.size() < prefix.size() + 2 || line.substr(0, prefix.size()) != prefix) return -1;
    // A third character after the digits must be a space, so "code 0x41A" is rejected while "code
    // 0x41 A" keeps its comment.
    if (line.size() > prefix.size() + 2 && line[prefix.size() + 2] != ' ') return -1;
    const int high = hexDigit(line[prefix.size()]);
    const int low = hexDigit(line[prefix.size() + 1]);
    // hexDigit accepts only upper-case letters, so "code 0x4a" gives -1 and becomes a
    // malformed-header fault.
    if (high < 0 || low < 0) return -1;
    return high * 16 + low;
}

bool looksLikeRow(std::string_view line) {
    if (line.empty()) return false;
    for (char c : line)
        if (c != '#' && c != '.') return false;
    return true;
}

std::string printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Graphic ASCII is quoted; space, control bytes and bytes from 0x7F up are shown in hex, so
    // the message always names the byte.
    if (byte >= 0x21 && byte < 0x7F) return std::string("'") + c + "'";
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", byte);
    return text;
}

}  // namespace

bool mustBeBlank(int code) {
    struct Range {
        int first, last;
    };
    // The glyph set; 0x84 and 0x85 carry u and U with acute, which ISO 8859-2 puts at the
    // codes this font already uses for the middle dot and a box corner.
    static constexpr Range drawn[] = {
        {0x21, 0x7E}, {0x80, 0x85}, {0x8A, 0x97}, {0xB3, 0xB4}, {0xBF, 0xC5}, {0xC9, 0xC9},
        {0xCD, 0xCD}, {0xD3, 0xD3}, {0xD5, 0xD6}, {0xD9, 0xDC}, {0xE1, 0xE1}, {0xE9, 0xE9},
        {0xED, 0xED}, {0xF3, 0xF3}, {0xF5, 0xF6}, {0xF9, 0xFC},
    };
    // Linear scan of the sixteen ranges; a code outside all of them, such as 0x7F or 0x86, must
    // stay blank.
    for (const Range& range : drawn)
        if (code >= range.first && code <= range.last) return false;
    return true;
}

std::variant<GlyphSet, ParseError> parseFontSource(std::string_view text) {
    GlyphSet glyphs{};
    // Source lines are 1-based, so 0 can mean "no block yet" without a separate flag.
    std::array<int, kGlyphCount> definedAt{};  // header line of each code's block, 0 if none
    int code = -1;                             // block being read, -1 between blocks
    int rowsRead = 0;
    int lineNumber = 0;

    auto shortBlock = [&](int line) {
        return ParseError{line, "code " + hexCode(code) + " has " + std::to_string(rowsRead) +
                                    " rows, expected 10"};
    };
    // Only ink on a must-be-blank code is a fault, so an all-dark block there passes; the error
    // points at the block's header line, not its last row.
    auto closeBlock = [&]() -> std::variant<std::monostate, ParseError> {
        bool lit = false;
        for (std::uint8_t row : glyphs[code]) lit = lit || row != 0;
        if (lit && mustBeBlank(code))
            return ParseError{definedAt[code], "code " + hexCode(code) + " must stay blank"};
        code = -1;
        return std::monostate{};
    };

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // One trailing CR is dropped, so CRLF sources parse the same as LF sources.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (code >= 0) {
            // A blank line, a comment or a new header before ten rows ends the block early; the
            // message reports rowsRead at that point.
            if (line.empty() || line.front() == ';' || headerCode(line) >= 0) return shortBlock(lineNumber);
            for (char c : line)
                if (c != '#' && c != '.')
                    return ParseError{lineNumber, "unexpected " + printable(c) + " in a row, use '#' or '.'"};
            // Characters are checked before length, so a row with a stray 'x' reports the
            // character even when its length is also wrong.
            if (line.size() != kGlyphColumns)
                return ParseError{lineNumber,
                                  "row has " + std::to_string(line.size()) + " characters, expected 8"};
            std::uint8_t bits = 0;
            for (int x = 0; x < kGlyphColumns; ++x)
                if (line[x] == '#') bits |= static_cast<std::uint8_t>(0x80 >> x);
            glyphs[code][rowsRead++] = bits;
            if (rowsRead == kGlyphRows) {
                auto closed = closeBlock();
                if (auto* error = std::get_if<ParseError>(&closed)) return *error;
            }
            continue;
        }

        if (line.empty() || line.front() == ';') continue;
        const int header = headerCode(line);
        if (header < 0) {
            // An eleventh row after a full block would otherwise be reported as a bad header; on
            // the first source line no block can precede it.
            if (looksLikeRow(line) && lineNumber > 1)
                return ParseError{lineNumber, "row outside a block (more than 10 rows?)"};
            return ParseError{lineNumber, "malformed header, expected 'code 0xNN' with upper-case hex"};
        }
        // A duplicate reports both its own line and the line of the first definition.
        if (definedAt[header] != 0)
            return ParseError{lineNumber, "code " + hexCode(header) + " already defined at line " +
                                              std::to_string(definedAt[header])};
        definedAt[header] = lineNumber;
        code = header;
        rowsRead = 0;
    }
    // If the text ends inside a block, the error points one line past the end.
    if (code >= 0) return shortBlock(lineNumber + 1);
    return glyphs;
}

FontTable buildFontTable(const GlyphSet& glyphs) {
    FontTable table{};
    for (int c = 0; c < kGlyphCount; ++c)
        for (int r = 0; r < kGlyphRows; ++r) table[kGlyphCount * r + c] = glyphs[c][r];
    return table;
}

}  // namespace fontc
