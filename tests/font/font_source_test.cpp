// The font source parser and the table layout.
#include <gtest/gtest.h>

#include <string>

#include "font_source.h"

namespace {

// Each row is followed by a newline, so a block of n rows takes n source lines.
std::string rows(const std::string& row, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += row + "\n";
    return text;
}

// A complete all-dark block, which the parser accepts even for codes that must stay blank.
const std::string kTenDark = rows("........", 10);

struct BadSource {
    const char* name;
    std::string text;
    // The line the error must name, counted from 1; fragment must appear somewhere in the message.
    int line;
    const char* fragment;
};

class ParserRejects : public testing::TestWithParam<BadSource> {};

TEST_P(ParserRejects, WithLineAndReason) {
    const BadSource& bad = GetParam();
    const auto parsed = fontc::parseFontSource(bad.text);
    ASSERT_TRUE(std::holds_alternative<fontc::ParseError>(parsed));
    const auto& error = std::get<fontc::ParseError>(parsed);
    EXPECT_EQ(error.line, bad.line);
    EXPECT_NE(error.message.find(bad.fragment), std::string::npos) << error.message;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ParserRejects,
    testing::Values(
        BadSource{"LowerCaseHex", "; c\ncode 0x4a\n" + kTenDark, 2, "malformed header"},
        BadSource{"OneDigit", "code 0x4\n" + kTenDark, 1, "malformed header"},
        BadSource{"ThreeDigits", "code 0x414\n" + kTenDark, 1, "malformed header"},
        BadSource{"NoSpaceBeforeComment", "code 0x41A\n" + kTenDark, 1, "malformed header"},
        BadSource{"NotAHeader", "glyph A\n", 1, "malformed header"},
        BadSource{"IndentedHeader", " code 0x41\n" + kTenDark, 1, "malformed header"},
        BadSource{"ShortBlockBeforeNext", "code 0x41\n" + rows("#.......", 3) + "code 0x42\n", 5,
                  "has 3 rows"},
        BadSource{"BlankLineInsideBlock", "code 0x41\n" + rows("#.......", 9) + "\n#.......\n", 11,
                  "has 9 rows"},
        BadSource{"ShortBlockAtEnd", "code 0x41\n" + rows("#.......", 4), 6, "has 4 rows"},
        BadSource{"ElevenRows", "code 0x41\n" + rows("#.......", 11), 12, "more than 10 rows"},
        BadSource{"NarrowRow", "code 0x41\n" + rows("........", 5) + "#......\n" + rows("........", 4), 7,
                  "7 characters, expected 8"},
        BadSource{"WideRow", "code 0x41\n" + rows("........", 9) + "#........\n", 11,
                  "9 characters, expected 8"},
        BadSource{"WrongInk", "code 0x41\n" + rows("........", 2) + "#..X....\n" + rows("........", 7), 4,
                  "unexpected 'X'"},
        BadSource{"TrailingSpace", "code 0x41\n#....... \n" + rows("........", 9), 2, "unexpected byte 0x20"},
        BadSource{"ControlByte", std::string("code 0x41\n#..\x01....\n") + rows("........", 9), 2,
                  "unexpected byte 0x01"},
        BadSource{"Duplicate", "code 0x41 A\n" + kTenDark + "\ncode 0x41 again\n" + kTenDark, 13,
                  "0x41 already defined at line 1"},
        BadSource{"LitSpace", "code 0x20\n" + rows("....#...", 10), 1, "0x20 must stay blank"},
        BadSource{"LitDel", "\n\ncode 0x7F\n" + rows("#.......", 10), 3, "0x7F must stay blank"},
        BadSource{"LitAfterUAcute", "code 0x86\n" + rows("#.......", 10), 1, "0x86 must stay blank"},
        BadSource{"LitNbsp", "code 0xA0\n" + rows("#.......", 10), 1, "0xA0 must stay blank"}),
    [](const testing::TestParamInfo<BadSource>& info) { return info.param.name; });

TEST(Parser, AcceptsCommentsBlankLinesAndCrLf) {
    // Mixes CRLF and LF endings, blank lines, a comment between blocks and free text after the
    // code; 0x20 passes because its block is all dark.
    const std::string text = "; a comment\r\n\r\ncode 0x41 A, the letter\r\n" + std::string("#......#\r\n") +
                             rows("........", 8) + ".######.\n\n;done\n\ncode 0x20 space\n" + kTenDark;
    const auto parsed = fontc::parseFontSource(text);
    ASSERT_TRUE(std::holds_alternative<fontc::GlyphSet>(parsed))
        << std::get<fontc::ParseError>(parsed).message;
    const auto& glyphs = std::get<fontc::GlyphSet>(parsed);
    // "#......#" sets bits 7 and 0 (0x81), and ".######." sets bits 6 to 1 (0x7E). This confirms
    // the CR was stripped rather than counted as a ninth character.
    EXPECT_EQ(glyphs[0x41][0], 0x81);
    EXPECT_EQ(glyphs[0x41][9], 0x7E);
    // Codes with no block, and the dark 0x20 block, must come out as all-zero rows.
    for (int code = 0; code < fontc::kGlyphCount; ++code)
        if (code != 0x41) {
            for (int r = 0; r < fontc::kGlyphRows; ++r) ASSERT_EQ(glyphs[code][r], 0) << code;
        }
}

TEST(Parser, EmptySourceIsAnAllBlankFont) {
    const auto parsed = fontc::parseFontSource("");
    ASSERT_TRUE(std::holds_alternative<fontc::GlyphSet>(parsed));
    EXPECT_EQ(std::get<fontc::GlyphSet>(parsed), fontc::GlyphSet{});
}

TEST(FontTable, ByteAt256TimesRowPlusCode) {
    // Each row of each glyph gets its own value, so a transposed or shifted table shows.
    fontc::GlyphSet glyphs{};
    for (int c = 0; c < fontc::kGlyphCount; ++c)
        for (int r = 0; r < fontc::kGlyphRows; ++r) glyphs[c][r] = static_cast<std::uint8_t>(c * 7 + r * 31);
    const fontc::FontTable table = fontc::buildFontTable(glyphs);
    // The table holds row 0 of every code, then row 1 of every code, and so on.
    for (int c = 0; c < fontc::kGlyphCount; ++c)
        for (int r = 0; r < fontc::kGlyphRows; ++r)
            ASSERT_EQ(table[256 * r + c], glyphs[c][r]) << c << "/" << r;
}

TEST(FontTable, LeftmostPixelIsBit7) {
    const auto parsed = fontc::parseFontSource("code 0x5A\n" + rows("#......#", 1) + rows(".#......", 9));
    ASSERT_TRUE(std::holds_alternative<fontc::GlyphSet>(parsed));
    const fontc::FontTable table = fontc::buildFontTable(std::get<fontc::GlyphSet>(parsed));
    // Row 0 "#......#" gives 0x81 at index 0x5A; row 9 ".#......" gives 0x40 at 256 * 9 + 0x5A =
    // 2394.
    EXPECT_EQ(table[0x5A], 0x81);
    EXPECT_EQ(table[256 * 9 + 0x5A], 0x40);
    // The neighbouring code must stay zero, which catches a table shifted by one code.
    EXPECT_EQ(table[0x59], 0);
}

}  // namespace
