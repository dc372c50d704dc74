/*
 * Compiles UTF-8 page sources into the bytes the program shows, checks each page against its
 * figures in kPages, and reads the text font format for glyph checks and previews. compilePage
 * decodes the source one code point at a time and maps each through mapCodePoint while it tracks
 * columns and line feeds. After building the bytes it checks the heading, underline, final line
 * feed and counts, and the title entry also gets checkTitleLayout. parseFont fills a row-major
 * bitmap, litGlyphs reduces it to which codes have any ink, and renderPreview paints compiled
 * bytes into a screen buffer with that bitmap.
 */
#include "page_compiler.h"

#include <algorithm>
#include <cstdio>

#include "data/page_charset.h"

namespace meghivo::pagec {
namespace {

std::string hexCode(unsigned value, int digits) {
    char text[16];
    // The width comes from digits, so hexCode(0x41, 4) gives "0041".
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string describe(char32_t cp) {
    std::string text = "U+" + hexCode(static_cast<unsigned>(cp), 4);
    // Only graphic ASCII gets a quoted character; space and controls show as the bare U+ form.
    if (cp > 0x20 && cp < 0x7F) {
        text += " '";
        text += static_cast<char>(cp);
        text += "'";
    }
    return text;
}

// Decodes one UTF-8 sequence at pos; nullopt for malformed, overlong or surrogate forms.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    unsigned length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // The lead-byte patterns 110xxxxx, 1110xxxx and 11110xxx keep five, four and three payload
    // bits; a lead that is a continuation byte or 0xF8 and above is rejected.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Callers only pass a pos inside the text, so the subtraction cannot wrap.
    if (text.size() - pos < length) return std::nullopt;
    for (unsigned i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        // Every following byte must have the form 10xxxxxx.
        if ((next & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (next & 0x3F);
    }
    // minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it fails.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // pos moves only on success; every caller stops at the first nullopt.
    pos += length;
    return cp;
}

bool isLogoCode(std::uint8_t code) {
    switch (code) {
    case 0xB3:
    case 0xB4:
    case 0xBF:
    case 0xC0:
    case 0xC2:
    case 0xC3:
    case 0xC4:
    case 0xC5:
    case 0xD9:
    case 0xDA:
    case 0xF9:
    case 0xFA: return true;
    default: return false;
    }
}

// Always returns at least one element: empty text gives one empty line, and a trailing newline
// adds an empty last line, so "a\n" gives "a" and "".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

CompileResult fail(unsigned line, std::string message) {
    CompileResult result;
    result.error = {line, std::move(message)};
    return result;
}

// The title page: an empty first line, a six-line logo of box pieces and dots, each logo
// line starting with a tab, and the cursor-down hint on the last line seen unscrolled.
std::optional<Diagnostic> checkTitleLayout(const std::vector<std::string_view>& lines) {
    // Covers the fixed indices read below, which run up to 15.
    if (lines.size() < 17) return Diagnostic{0, "title page too short for its layout"};
    if (!lines[0].empty()) return Diagnostic{1, "title page must start with an empty line"};
    // The logo occupies indices 1 to 6; diagnostics use i + 1 because lines are reported 1-based.
    for (unsigned i = 1; i <= 6; ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.front() != '\t') {
            return Diagnostic{i + 1, "logo line must start with a tab"};
        }
        bool drawn = false;
        for (std::size_t pos = 0; pos < line.size();) {
            const auto decoded = decodeUtf8(line, pos);
            if (!decoded) return Diagnostic{i + 1, "invalid UTF-8"};
            const char32_t cp = *decoded;
            // continue is enough here because decodeUtf8 has already moved pos past the character.
            if (cp == '\t' || cp == ' ') continue;
            const auto code = mapCodePoint(cp);
            if (!code || !isLogoCode(*code)) {
                return Diagnostic{i + 1,
                                  "logo may use only box pieces, dots, tabs and spaces, not " + describe(cp)};
            }
            drawn = true;
        }
        // A logo line made only of tabs and spaces fails.
        if (!drawn) return Diagnostic{i + 1, "logo line draws nothing"};
    }
    if (lines[15].find("\xE2\x86\x93") == std::string_view::npos) {
        return Diagnostic{16, "last line before scrolling must show the cursor-down arrow \xE2\x86\x93"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> mapCodePoint(char32_t cp) { return data::pageCodeFor(cp); }

FontResult parseFont(std::string_view text) {
    FontResult result;
    Font font;
    std::array<bool, 256> seen{};
    const auto lines = splitLines(text);
    // Converts a 0-based index into a 1-based line number.
    auto failAt = [&](std::size_t index, std::string message) {
        result.error = {static_cast<unsigned>(index + 1), std::move(message)};
        return result;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == ';') continue;
        // The header must be at least "code 0x" plus two characters; a tenth character, if
        // present, must be a space or a tab.
        if (line.size() < 9 || line.substr(0, 7) != "code 0x" ||
            (line.size() > 9 && line[9] != ' ' && line[9] != '\t')) {
            return failAt(i, "expected a block header \"code 0xNN\"");
        }
        unsigned code = 0;
        for (char digit : line.substr(7, 2)) {
            // ORing with 0x20 lower-cases letters, so "4A" and "4a" both parse; digits are tested
            // before the lowered value is used.
            const auto lower = static_cast<char>(digit | 0x20);
            if (digit >= '0' && digit <= '9') {
                code = code * 16 + static_cast<unsigned>(digit - '0');
            } else if (lower >= 'a' && lower <= 'f') {
                code = code * 16 + static_cast<unsigned>(lower - 'a' + 10);
            } else {
                return failAt(i, "bad hex code in block header");
            }
        }
        // seen allows only one block per code.
        if (seen[code]) return failAt(i, "second block for code 0x" + hexCode(code, 2));
        seen[code] = true;
        for (unsigned row = 0; row < kCellHeight; ++row) {
            const std::size_t at = i + 1 + row;
            // A block that runs out of lines is reported at its header line.
            if (at >= lines.size()) return failAt(i, "block ends before its ten rows");
            std::string_view bits = lines[at];
            if (!bits.empty() && bits.back() == '\r') bits.remove_suffix(1);
            if (bits.size() != 8 || bits.find_first_not_of("#.") != std::string_view::npos) {
                return failAt(at, "glyph row must be eight '#' or '.'");
            }
            std::uint8_t byte = 0;
            // Each character shifts in at the right, so the first character ends in bit 7:
            // "#......." gives 0x80.
            for (char bit : bits) byte = static_cast<std::uint8_t>((byte << 1) | (bit == '#' ? 1 : 0));
            // Row-major layout: row r of code c sits at 256 * r + c.
            font.bitmap[256 * row + code] = byte;
        }
        // Skips the ten rows; the loop's ++i then moves to the line after the block.
        i += kCellHeight;
    }
    result.font = font;
    return result;
}

GlyphSet litGlyphs(const Font& font) {
    GlyphSet lit{};
    for (unsigned code = 0; code < 256; ++code) {
        for (unsigned row = 0; row < kCellHeight; ++row) {
            // Any nonzero row marks the code as having ink.
            if (font.bitmap[256 * row + code] != 0) lit[code] = true;
        }
    }
    return lit;
}

CompileResult compilePage(unsigned entry, std::string_view source, const GlyphSet& glyphs) {
    // The entry is checked before it indexes kPages.
    if (entry >= kEntryCount) return fail(0, "no page entry " + std::to_string(entry));
    const PageFigures& figures = kPages[entry];
    const bool title = entry == kTitleEntry;

    CompileResult result;
    std::vector<std::uint8_t>& out = result.bytes;
    unsigned line = 1;
    unsigned column = 0;
    unsigned lineFeeds = 0;
    unsigned noBreakSpaces = 0;
    unsigned noBreakLine = 0;
    // Records the widest column and its line even past the limit, and returns false once the
    // column exceeds kMaxColumns.
    auto advance = [&](unsigned columns) -> bool {
        column = columns;
        if (column > result.stats.widestColumns) {
            result.stats.widestColumns = column;
            result.stats.widestLine = line;
        }
        return column <= kMaxColumns;
    };
    const auto tooWide = [&] { return fail(line, "line over " + std::to_string(kMaxColumns) + " columns"); };

    for (std::size_t pos = 0; pos < source.size();) {
        const auto decoded = decodeUtf8(source, pos);
        if (!decoded) return fail(line, "invalid UTF-8");
        const char32_t cp = *decoded;
        // A CR is rejected anywhere in the source; the title page gets its CR bytes from the
        // line-feed branch.
        if (cp == '\r') {
            return fail(line, "carriage return in source; use LF line endings");
        }
        if (cp == '\n') {
            // The title page keeps a carriage return before every line feed.
            if (title) {
                out.push_back(kCarriageReturn);
                // The inserted CR byte takes one column, so title lines have one column less for
                // text.
                if (!advance(column + 1)) return tooWide();
            }
            out.push_back(kLineFeed);
            ++lineFeeds;
            ++line;
            column = 0;
            // Checked after the increment, so the page may hold kMaxLineFeeds line feeds, which is
            // kMaxLineFeeds + 1 lines.
            if (lineFeeds > kMaxLineFeeds) {
                return fail(line, "page over " + std::to_string(kMaxLineFeeds + 1) + " lines");
            }
            continue;
        }
        if (cp == '\t') {
            if (!figures.tabsAllowed) return fail(line, "tab not allowed in this page");
            out.push_back(kTab);
            // Tab stops fall every eight columns: column 3 goes to 8, column 8 goes to 16.
            if (!advance((column & ~7u) + 8)) return tooWide();
            continue;
        }
        const auto code = mapCodePoint(cp);
        if (!code) {
            std::string message = "character " + describe(cp) + " has no place in a page";
            // For these two unmapped characters, the message names the character to write instead.
            if (cp == '\\') message += "; write \xE2\x86\x93 (U+2193) for the arrow";
            if (cp == '|') message += "; write \xE2\x96\x88 (U+2588) for the block";
            return fail(line, message);
        }
        // The no-break space is allowed only in one entry; its last line is kept so a wrong count
        // can point there.
        if (*code == kNoBreakSpace) {
            if (entry != kNoBreakSpaceEntry) return fail(line, "no-break space not allowed in this page");
            ++noBreakSpaces;
            noBreakLine = line;
        } else if (*code != ' ' && !glyphs[*code]) {
            return fail(line, "character " + describe(cp) + " (code 0x" + hexCode(*code, 2) +
                                  ") has no glyph in the font");
        }
        out.push_back(*code);
        if (!advance(column + 1)) return tooWide();
    }
    // The terminator follows the last character whether or not the source ends with a line feed.
    out.push_back(kPageEnd);

    const auto lines = splitLines(source);
    if (!title) {
        // The heading is compared as raw source text, but the underline length is the number of
        // output bytes before the first line feed, which is columns: "Menü" needs "----".
        if (lines[0] != figures.heading) {
            return fail(1, "heading must read \"" + std::string(figures.heading) + "\"");
        }
        const auto headingColumns =
            static_cast<std::size_t>(std::find(out.begin(), out.end(), kLineFeed) - out.begin());
        // lines is never empty, but a heading-only page has no second line.
        if (lines.size() < 2 || lines[1] != std::string(headingColumns, '-')) {
            return fail(2, "underline must be " + std::to_string(headingColumns) +
                               " '-' characters, as long as the heading");
        }
        if (lines.size() < 3 || !lines[2].empty()) return fail(3, "line after the underline must be empty");
    }
    const bool endsWithLineFeed = !source.empty() && source.back() == '\n';
    // Hungarian pages must not end with a line feed, and all other pages must.
    if (figures.language == Language::Hungarian && endsWithLineFeed) {
        return fail(line, "Hungarian pages end without a final line feed");
    }
    if (figures.language != Language::Hungarian && !endsWithLineFeed) {
        return fail(line, "this page must end with a line feed");
    }
    // The count must match the page's figure exactly, not just stay under the limit.
    if (lineFeeds != figures.lineFeeds) {
        return fail(line, "page has " + std::to_string(lineFeeds) + " line feeds, needs " +
                              std::to_string(figures.lineFeeds));
    }
    if (entry == kNoBreakSpaceEntry && noBreakSpaces != 1) {
        return fail(noBreakLine,
                    "page needs exactly one no-break space (U+00A0), has " + std::to_string(noBreakSpaces));
    }
    if (title) {
        // The layout check runs last, after every byte-level check has passed.
        if (const auto problem = checkTitleLayout(lines)) return fail(problem->line, problem->message);
    }

    result.ok = true;
    result.stats.lineFeeds = lineFeeds;
    // maxScroll is derived only from the line-feed count.
    result.stats.maxScroll = maxScrollFor(lineFeeds);
    return result;
}

std::vector<std::uint8_t> renderPreview(std::span<const std::uint8_t> page, const Font& font) {
    // The buffer starts at zero, so cells nothing is drawn in stay dark.
    std::vector<std::uint8_t> buffer(kBufferBytes, 0);
    std::size_t lineStart = 0;
    std::size_t cursor = 0;
    for (const std::uint8_t byte : page) {
        if (byte == kPageEnd) break;
        if (byte == kTab) {
            // Uses the same eight-column tab stops as compilePage.
            cursor = (cursor & ~std::size_t{7}) + 8;
        } else if (byte == kLineFeed) {
            // A line feed moves one text line down, which is kRowBytes * kCellHeight bytes.
            lineStart += kRowBytes * kCellHeight;
            cursor = lineStart;
        } else {
            // Stay inside the buffer and inside the cell's own line.
            if (cursor < lineStart + kRowBytes && lineStart + kRowBytes * kCellHeight <= buffer.size()) {
                for (unsigned row = 0; row < kCellHeight; ++row) {
                    // Each pixel row of the cell is kRowBytes further down, and each cell is one
                    // byte, eight pixels wide.
                    buffer[cursor + kRowBytes * row] = font.bitmap[256 * row + byte];
                }
            }
            ++cursor;
        }
    }
    return buffer;
}

}  // namespace meghivo::pagec
