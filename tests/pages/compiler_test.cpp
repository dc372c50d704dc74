// The page compiler's character mapping, font reader and rule checks, on small sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_compiler.h"

using namespace meghivo::pagec;

namespace {

// Every code the pages may draw has a glyph.
GlyphSet fullGlyphs() {
    // Value-initialized, so every code starts false. Printable ASCII 0x21–0x7E and the listed
    // codes are set, while space 0x20 and 0xA0 stay false, which the blank-space test relies on.
    GlyphSet glyphs{};
    for (unsigned code = 0x21; code <= 0x7E; ++code) glyphs[code] = true;
    for (unsigned code :
         {0x84, 0x85, 0xB3, 0xB4, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC9, 0xCD, 0xD3, 0xD5,
          0xD6, 0xD9, 0xDA, 0xDB, 0xDC, 0xE1, 0xE9, 0xED, 0xF3, 0xF5, 0xF6, 0xF9, 0xFA, 0xFB, 0xFC}) {
        glyphs[code] = true;
    }
    return glyphs;
}

// A source that meets every rule of its entry; body lines are "line N".
std::string validSource(unsigned entry) {
    const PageFigures& figures = kPages[entry];
    std::vector<std::string> lines;
    if (entry == kTitleEntry) {
        // The title opens with an empty line, then six tab-led logo lines of box and dot
        // characters, which is the layout its checks demand.
        lines = {"", "\t┌──┐", "\t│  │", "\t├──┤", "\t│  │", "\t└──┘", "\t• · •"};
    } else {
        const std::string heading(figures.heading);
        // One column per character: count the bytes that start one.
        std::size_t columns = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx, so counting only the other bytes gives
        // one per character; a two-byte accented letter counts once.
        for (char byte : heading) columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        lines = {heading, std::string(columns, '-'), ""};
    }
    while (lines.size() < figures.lineFeeds) lines.push_back("line " + std::to_string(lines.size()));
    if (entry == kTitleEntry) lines[15] = "Hold ↓ to read on.";
    if (entry == kNoBreakSpaceEntry) lines[4] = "4\u00A0MB";
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    // Hungarian pages stop after their last line; the others end it with a line feed.
    if (figures.language == Language::Hungarian) {
        // Both forms yield exactly lineFeeds line feeds: a Hungarian entry with 39 joins 39 lines
        // with 38, and "\nlast" adds the 39th, giving 40 lines.
        text += "\nlast";
    } else {
        text += '\n';
    }
    return text;
}

// Skips lineIndex line feeds to reach the start of that 0-based line, then replaces the line up to
// its line feed, or to the end for the last line. A replacement holding '\n' splits the line in
// two, which the line-count cases use.
std::string replaceLine(std::string text, unsigned lineIndex, const std::string& with) {
    std::size_t start = 0;
    for (unsigned i = 0; i < lineIndex; ++i) start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    return text.replace(start, end == std::string::npos ? std::string::npos : end - start, with);
}

}  // namespace

TEST(PageMapping, MapsEveryAllowedCharacterToItsFontCode) {
    // Printable ASCII, tab and line feed keep their own values; every other row pins the single
    // font code a letter or drawing character must take.
    const struct {
        char32_t codePoint;
        unsigned code;
    } cases[] = {
        {U'A', 0x41},
        {U' ', 0x20},
        {U'~', 0x7E},
        {U'\t', 0x09},
        {U'\n', 0x0A},
        {U'Á', 0xC1},
        {U'É', 0xC9},
        {U'Í', 0xCD},
        {U'Ó', 0xD3},
        {U'Ő', 0xD5},
        {U'Ö', 0xD6},
        {U'Ű', 0xDB},
        {U'Ü', 0xDC},
        {U'á', 0xE1},
        {U'é', 0xE9},
        {U'í', 0xED},
        {U'ó', 0xF3},
        {U'ő', 0xF5},
        {U'ö', 0xF6},
        {U'ű', 0xFB},
        {U'ü', 0xFC},
        // ú and Ú leave their ISO codes to the small dot and the box corner.
        {U'ú', 0x84},
        {U'Ú', 0x85},
        {U'↓', 0x5C},
        {U'█', 0x7C},
        {U'│', 0xB3},
        {U'┤', 0xB4},
        {U'┐', 0xBF},
        {U'└', 0xC0},
        {U'┬', 0xC2},
        {U'├', 0xC3},
        {U'─', 0xC4},
        {U'┼', 0xC5},
        {U'┘', 0xD9},
        {U'┌', 0xDA},
        {U'•', 0xF9},
        {U'·', 0xFA},
        {U'\u00A0', 0xA0},
    };
    for (const auto& c : cases) {
        const auto code = mapCodePoint(c.codePoint);
        ASSERT_TRUE(code.has_value()) << "U+" << std::hex << static_cast<unsigned>(c.codePoint);
        EXPECT_EQ(*code, c.code) << "U+" << std::hex << static_cast<unsigned>(c.codePoint);
    }
}

TEST(PageMapping, RejectsCharactersWithoutAPlace) {
    // Backslash and bar are the arrow and block glyphs; õ/û are the look-alikes of ő/ű.
    for (char32_t cp : {U'\\', U'|', U'\r', U'\0', U'\x7F', U'\x1B', U'õ', U'û', U'ô', U'ä', U'┴', U'€',
                        U'\u2028', U'\U0001F600'}) {
        // An empty optional means the character has no code in the page set.
        EXPECT_FALSE(mapCodePoint(cp).has_value()) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

// A block is a "code 0xNN" header with an optional name, followed by ten rows of eight '#' or '.'.
// Lines starting with ';' and blank lines are skipped.
TEST(FontReader, ReadsBlocksAndFindsLitGlyphs) {
    std::string text = "; comment\n\ncode 0x41 A\n";
    for (int row = 0; row < 10; ++row) text += row == 3 ? "#......#\n" : "........\n";
    text += "code 0x42\n";
    for (int row = 0; row < 10; ++row) text += "........\n";
    const FontResult result = parseFont(text);
    ASSERT_TRUE(result.font.has_value()) << result.error.message;
    // The bitmap holds one plane of 256 codes per row, indexed 256 × row + code, with the leftmost
    // pixel as bit 7: row 3 "#......#" is 1000 0001, that is 0x81.
    EXPECT_EQ(result.font->bitmap[256 * 3 + 0x41], 0x81);
    const GlyphSet lit = litGlyphs(*result.font);
    EXPECT_TRUE(lit[0x41]);
    EXPECT_FALSE(lit[0x42]);  // a block of dark rows is still blank
    // 0x43 has no block at all, so it is unlit too.
    EXPECT_FALSE(lit[0x43]);
}

TEST(FontReader, ReportsTheLineOfEachFault) {
    std::string tenRows;
    for (int row = 0; row < 10; ++row) tenRows += "........\n";
    const struct {
        std::string text;
        unsigned line;
    } cases[] = {
        {"glyph 0x41\n" + tenRows, 1},
        {"code 0xG1\n" + tenRows, 1},
        {"code 0x41\n........\n", 3},                             // block cut short
        {"code 0x41\n........\n.......\n" + tenRows, 3},          // seven pixels
        {"code 0x41\n........\n..x.....\n" + tenRows, 3},         // neither '#' nor '.'
        {"code 0x41\n" + tenRows + "code 0x41\n" + tenRows, 12},  // second block for a code
    };
    for (const auto& c : cases) {
        const FontResult result = parseFont(c.text);
        EXPECT_FALSE(result.font.has_value()) << c.text;
        EXPECT_EQ(result.error.line, c.line) << result.error.message;
    }
}

// For each entry the generated source compiles, and the compiler's line-feed count equals the
// entry's figure.
TEST(PageCompiler, ValidSourcesOfEveryEntryCompile) {
    for (unsigned entry = 0; entry < kEntryCount; ++entry) {
        const CompileResult result = compilePage(entry, validSource(entry), fullGlyphs());
        ASSERT_TRUE(result.ok) << entry << ": " << result.error.line << ": " << result.error.message;
        EXPECT_EQ(result.stats.lineFeeds, kPages[entry].lineFeeds);
        EXPECT_EQ(result.bytes.back(), kPageEnd);
    }
}

TEST(PageCompiler, CountsColumnsAfterTabExpansion) {
    const struct {
        std::string line;
        unsigned columns;
    } cases[] = {
        // Wider than the 13-column heading so that they are the widest line.
        {"\t123456", 14},            // column 0 -> 8
        {"1234567\t123456", 14},     // column 7 -> 8
        {"12345678\t1", 17},         // column 8 -> 16
        {"123456789012345\t1", 17},  // column 15 -> 16
        {std::string(10, '\t'), 80},
        {std::string(80, 'x'), 80},
    };
    for (const auto& c : cases) {
        const CompileResult result = compilePage(0, replaceLine(validSource(0), 5, c.line), fullGlyphs());
        ASSERT_TRUE(result.ok) << result.error.message;
        EXPECT_EQ(result.stats.widestColumns, c.columns);
        EXPECT_EQ(result.stats.widestLine, 6u);
    }
}

// Entry 1 is a Hungarian source with 39 line feeds and 40 lines, and entry 6 an English one with
// 40 line feeds. Each case gives the 1-based line expected and a fragment of the message.
TEST(PageCompiler, RejectsRuleBreaksAtTheirLine) {
    const std::string hu = validSource(1);
    const std::string en = validSource(6);
    const struct {
        const char* what;
        unsigned entry;
        std::string source;
        unsigned line;
        const char* message;
    } cases[] = {
        {"lone lead byte", 1, replaceLine(hu, 5, "a\xC3"), 6, "invalid UTF-8"},
        {"overlong slash", 1, replaceLine(hu, 5, "\xC0\xAF"), 6, "invalid UTF-8"},
        {"surrogate", 1, replaceLine(hu, 5, "\xED\xA0\x80"), 6, "invalid UTF-8"},
        {"stray continuation", 1, replaceLine(hu, 5, "\x80"), 6, "invalid UTF-8"},
        {"truncated at the end", 1, hu + "\xE2\x86", 40, "invalid UTF-8"},
        {"backslash", 1, replaceLine(hu, 7, "C:\\"), 8, "write ↓"},
        {"bar", 1, replaceLine(hu, 7, "a|b"), 8, "write █"},
        {"unmapped letter", 6, replaceLine(en, 4, "naïve"), 5, "U+00EF"},
        {"control character", 6, replaceLine(en, 4, "\x1B[0m"), 5, "U+001B"},
        {"carriage return", 6, replaceLine(en, 4, "text\r"), 5, "carriage return"},
        {"81 columns", 6, replaceLine(en, 9, std::string(81, 'x')), 10, "over 80 columns"},
        {"81 columns by tabs", 0, replaceLine(validSource(0), 9, std::string(10, '\t') + "x"), 10,
         "over 80 columns"},
        {"tab outside 0, 4, 10", 1, replaceLine(hu, 6, "a\tb"), 7, "tab not allowed"},
        {"tab in English program", 9, replaceLine(validSource(9), 6, "\t14:00"), 7, "tab not allowed"},
        {"no-break space elsewhere", 6, replaceLine(en, 3, "4\u00A0MB"), 4, "no-break space"},
        {"second no-break space", 5, replaceLine(validSource(5), 8, "\u00A0"), 9, "exactly one"},
        {"no no-break space", 5, replaceLine(validSource(5), 4, "4 MB"), 0, "exactly one"},
        {"heading", 1, replaceLine(hu, 0, "Hol es Mikor?"), 1, "heading must read"},
        {"heading in English", 6, replaceLine(en, 0, "When and Where"), 1, "heading must read"},
        {"short underline", 1, replaceLine(hu, 1, "------------"), 2, "13 '-'"},
        {"underline of bytes", 2, replaceLine(validSource(2), 1, std::string(30, '-')), 2, "28 '-'"},
        {"no empty line", 6, replaceLine(en, 2, " "), 3, "must be empty"},
        {"Hungarian final line feed", 1, hu + "\n", 41, "without a final line feed"},
        {"English without final line feed", 6, en.substr(0, en.size() - 1), 40, "end with a line feed"},
        {"line feed missing", 6, std::string(en).erase(en.find("line 9\n"), 7), 40, "needs 40"},
        {"line feed too many", 1, replaceLine(hu, 9, "a\nb"), 41, "40 line feeds, needs 39"},
        {"over 60 lines", 0, replaceLine(validSource(0), 9, "a\nb"), 61, "over 60 lines"},
        {"empty source", 8, "", 1, "heading"},
        {"entry out of range", 11, hu, 0, "no page entry"},
    };
    for (const auto& c : cases) {
        const CompileResult result = compilePage(c.entry, c.source, fullGlyphs());
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.error.line, c.line) << c.what << ": " << result.error.message;
        EXPECT_NE(result.error.message.find(c.message), std::string::npos)
            << c.what << ": " << result.error.message;
    }
}

TEST(PageCompiler, RejectsACodeWithoutGlyphButAllowsBlankSpaces) {
    // Switching one code off shows that the error names the code and its line, and the same source
    // compiles once the glyph is back.
    GlyphSet glyphs = fullGlyphs();
    glyphs[0xF5] = false;  // ő
    const std::string withO = replaceLine(validSource(1), 6, "kő");
    const CompileResult missing = compilePage(1, withO, glyphs);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.line, 7u);
    EXPECT_NE(missing.error.message.find("code 0xF5"), std::string::npos) << missing.error.message;
    EXPECT_TRUE(compilePage(1, withO, fullGlyphs()).ok);

    // Space and the no-break space draw nothing and need no glyph.
    glyphs[' '] = false;
    glyphs[0xA0] = false;
    // Entry 5 holds the no-break space, so with both blanks switched off its source must still
    // compile.
    EXPECT_TRUE(compilePage(5, validSource(5), glyphs).ok);
}

TEST(TitlePage, EveryLineEndsWithCarriageReturnAndLineFeed) {
    const CompileResult result = compilePage(kTitleEntry, validSource(kTitleEntry), fullGlyphs());
    ASSERT_TRUE(result.ok) << result.error.message;
    const auto& bytes = result.bytes;
    // Every line feed must follow a carriage return, and every carriage return must precede a line
    // feed; a carriage return is never the last byte because the page end follows.
    unsigned pairs = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == kLineFeed) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(bytes[i - 1], kCarriageReturn) << "at " << i;
            ++pairs;
        }
        if (bytes[i] == kCarriageReturn) {
            EXPECT_EQ(bytes[i + 1], kLineFeed) << "at " << i;
        }
    }
    // Twenty-one pairs, one for each title line.
    EXPECT_EQ(pairs, 21u);
    EXPECT_EQ(bytes[0], kCarriageReturn);  // the empty first line is a lone CR LF
    // The carriage return takes a column: 79 characters fit, 80 do not.
    const std::string title = validSource(kTitleEntry);
    EXPECT_TRUE(compilePage(kTitleEntry, replaceLine(title, 9, std::string(79, 'x')), fullGlyphs()).ok);
    const CompileResult wide =
        compilePage(kTitleEntry, replaceLine(title, 9, std::string(80, 'x')), fullGlyphs());
    EXPECT_FALSE(wide.ok);
    EXPECT_EQ(wide.error.line, 10u);
}

TEST(TitlePage, ChecksItsLayout) {
    const std::string title = validSource(kTitleEntry);
    const struct {
        const char* what;
        std::string source;
        unsigned line;
    } cases[] = {
        {"first line not empty", replaceLine(title, 0, "Hello"), 1},
        {"logo line without tab", replaceLine(title, 3, "┌──┐"), 4},
        {"letter in the logo", replaceLine(title, 2, "\t│ A│"), 3},
        {"empty logo line", replaceLine(title, 6, "\t   "), 7},
        {"no arrow on line 15", replaceLine(title, 15, "Hold cursor down"), 16},
    };
    // Each case breaks one layout rule at a 0-based index, so the reported line is one more.
    for (const auto& c : cases) {
        const CompileResult result = compilePage(kTitleEntry, c.source, fullGlyphs());
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.error.line, c.line) << c.what << ": " << result.error.message;
    }
}

TEST(PagePreview, DrawsGlyphsAtTabStopsAndDropsWhatFallsOutside) {
    // Each pixel row of 'x' holds row + 1, so a byte read from the buffer tells which glyph row
    // landed there.
    Font font;
    for (unsigned row = 0; row < kCellHeight; ++row)
        font.bitmap[256 * row + 'x'] = static_cast<std::uint8_t>(row + 1);
    // Tab from column 0 to 8, then a line feed to the next 10 pixel rows.
    std::vector<std::uint8_t> page = {kTab, 'x', kLineFeed, 'x', kPageEnd};
    auto buffer = renderPreview(page, font);
    EXPECT_EQ(buffer[8], 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[800], 1);
    EXPECT_EQ(buffer[800 + 9 * 80], 10);

    // 70 line feeds and a 100-column line: nothing lands outside the buffer.
    page.assign(70, kLineFeed);
    page.insert(page.begin(), 100, 'x');
    buffer = renderPreview(page, font);
    EXPECT_EQ(buffer.size(), kBufferBytes);
    EXPECT_EQ(buffer[79], 1);
    EXPECT_EQ(buffer[80], 2);  // row 1 of column 0, not column 80 of row 0
}
