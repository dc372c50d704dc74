// Page compiler: turns the UTF-8 sources of the eleven text pages into the byte pages the
// text window draws, and checks every layout rule the viewer relies on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meghivo::pagec {

inline constexpr unsigned kEntryCount = 11;
inline constexpr unsigned kTitleEntry = 10;
inline constexpr unsigned kNoBreakSpaceEntry = 5;
inline constexpr unsigned kMaxColumns = 80;
// The text buffer holds 60 lines.
inline constexpr unsigned kMaxLineFeeds = 59;
inline constexpr unsigned kCellHeight = 10;
inline constexpr unsigned kRowBytes = 80;
inline constexpr unsigned kBufferBytes = 48000;
inline constexpr unsigned kFontBytes = 2560;

inline constexpr std::uint8_t kTab = 0x09;
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kCarriageReturn = 0x0D;
inline constexpr std::uint8_t kNoBreakSpace = 0xA0;
inline constexpr std::uint8_t kPageEnd = 0xFF;

enum class Language { Hungarian, English, Both };

struct PageFigures {
    std::string_view fileName;
    Language language;
    std::string_view heading;  // UTF-8; empty for the title page
    unsigned lineFeeds;
    bool tabsAllowed;
};

inline constexpr std::array<PageFigures, kEntryCount> kPages{{
    {"00-hu-competitions.txt", Language::Hungarian, "Competitions:", 59, true},
    {"01-hu-when-and-where.txt", Language::Hungarian, "Hol és Mikor?", 39, false},
    {"02-hu-hotline.txt", Language::Hungarian, "Info hotline és helyfoglalás", 19, false},
    {"03-hu-rules.txt", Language::Hungarian, "Szabályok:", 33, false},
    {"04-hu-program.txt", Language::Hungarian, "A programok:", 47, true},
    {"05-en-competitions.txt", Language::English, "Competitions", 45, false},
    {"06-en-when-and-where.txt", Language::English, "When and where", 40, false},
    {"07-en-hotline.txt", Language::English, "Hotline and table reservation", 31, false},
    {"08-en-rules.txt", Language::English, "Rules", 33, false},
    {"09-en-program.txt", Language::English, "Program", 42, false},
    {"10-title.txt", Language::Both, "", 21, true},
}};

// Largest scroll offset of a page: its last line at the bottom of the 16-line window,
// in the viewer's 16-bit arithmetic.
constexpr std::uint16_t maxScrollFor(unsigned lineFeeds) {
    return static_cast<std::uint16_t>(800u * lineFeeds - 12000u);
}

// A problem in a source; line is 1-based, 0 when it concerns the whole file.
struct Diagnostic {
    unsigned line = 0;
    std::string message;
};

// The font as the program stores it: byte 256 * row + code.
struct Font {
    std::array<std::uint8_t, kFontBytes> bitmap{};
};

// Codes whose glyph has at least one lit pixel.
using GlyphSet = std::array<bool, 256>;

struct FontResult {
    std::optional<Font> font;
    Diagnostic error;
};

// Reads the text font format: ';' comments, blank lines ignored, blocks of a
// "code 0xNN" header and ten rows of eight '#'/'.'.
FontResult parseFont(std::string_view text);
GlyphSet litGlyphs(const Font& font);

// The page byte a character is stored as; nullopt when it has no place in a page.
// Tab and line feed map to themselves; carriage return is never accepted from a source.
std::optional<std::uint8_t> mapCodePoint(char32_t codePoint);

struct PageStats {
    unsigned lineFeeds = 0;
    unsigned widestColumns = 0;
    unsigned widestLine = 0;  // 1-based source line of the widest line
    std::uint16_t maxScroll = 0;
};

struct CompileResult {
    bool ok = false;
    std::vector<std::uint8_t> bytes;  // the page, closed by 0xFF
    PageStats stats;
    Diagnostic error;
};

// Compiles the source of one PageTable entry (0..10) and checks it against that entry's
// rules. Any input is safe: an entry out of range or bad text yields an error.
CompileResult compilePage(unsigned entry, std::string_view source, const GlyphSet& glyphs);

// Draws a compiled page into a text buffer (600 rows of 80 bytes, bit 7 leftmost) the way
// the viewer does; bytes that would fall outside the buffer are dropped.
std::vector<std::uint8_t> renderPreview(std::span<const std::uint8_t> page, const Font& font);

}  // namespace meghivo::pagec
