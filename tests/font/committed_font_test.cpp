// Properties of the font the program embeds (assets/font/font.txt).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "font_source.h"

namespace {

// Parses the source once, on first use, and every test shares the result. A parse error is
// recorded as a failure of whichever test calls first. An empty GlyphSet is then returned, so
// later checks fail on blank glyphs instead of on a bad variant access.
const fontc::GlyphSet& committedFont() {
    static const fontc::GlyphSet glyphs = [] {
        std::ifstream in(std::string(MEGHIVO_SOURCE_DIR) + "/assets/font/font.txt", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const auto parsed = fontc::parseFontSource(text);
        if (const auto* error = std::get_if<fontc::ParseError>(&parsed))
            ADD_FAILURE() << "font.txt:" << error->line << ": " << error->message;
        return std::holds_alternative<fontc::GlyphSet>(parsed) ? std::get<fontc::GlyphSet>(parsed)
                                                               : fontc::GlyphSet{};
    }();
    return glyphs;
}

// Column 0 is the leftmost pixel and maps to bit 7, so column 3 tests mask 0x10 and column 7 tests
// 0x01.
bool lit(const fontc::Glyph& glyph, int row, int column) { return glyph[row] & (0x80 >> column); }
bool rowLit(const fontc::Glyph& glyph, int row) { return glyph[row] != 0; }
bool anyRowLit(const fontc::Glyph& glyph, int first, int last) {
    for (int r = first; r <= last; ++r)
        if (glyph[r]) return true;
    return false;
}

// Formats a code for failure messages, for example 124 becomes "0x7C".
std::string name(int code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

// The drawn codes, written out independently of the parser's own list.
std::set<int> drawnCodes() {
    std::set<int> codes;
    for (int c = 0x21; c <= 0x7E; ++c) codes.insert(c);
    for (int c : {0x80, 0x81, 0x82, 0x83, 0x84, 0x85}) codes.insert(c);
    for (int c = 0x8A; c <= 0x97; ++c) codes.insert(c);
    for (int c :
         {0xC1, 0xC9, 0xCD, 0xD3, 0xD5, 0xD6, 0xDB, 0xDC, 0xE1, 0xE9, 0xED, 0xF3, 0xF5, 0xF6, 0xFB, 0xFC})
        codes.insert(c);
    for (int c : {0xB3, 0xB4, 0xBF, 0xC0, 0xC2, 0xC3, 0xC4, 0xC5, 0xD9, 0xDA}) codes.insert(c);
    codes.insert(0xF9);
    codes.insert(0xFA);
    return codes;
}

// Two checks per code: the parser's own blank list agrees with the list above, and the committed
// glyph has ink in rows 0 to 9 exactly when the code is in that list.
TEST(CommittedFont, DrawsExactlyTheGlyphSet) {
    const std::set<int> drawn = drawnCodes();
    for (int code = 0; code < fontc::kGlyphCount; ++code) {
        const bool expectDrawn = drawn.count(code) != 0;
        EXPECT_EQ(!fontc::mustBeBlank(code), expectDrawn) << name(code);
        EXPECT_EQ(anyRowLit(committedFont()[code], 0, 9), expectDrawn) << name(code);
    }
}

TEST(CommittedFont, BarIsASolidBlock) {
    for (int r = 0; r < fontc::kGlyphRows; ++r) EXPECT_EQ(committedFont()[0x7C][r], 0xFF) << r;
}

TEST(CommittedFont, BoxPiecesJoinAtTheCellEdges) {
    struct Piece {
        int code;
        bool up, down, left, right;
    };
    // The flags are up, down, left and right; for example 0xC4 joins only left and right, and 0xC5
    // joins all four sides.
    const Piece pieces[] = {
        {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC2, 0, 1, 1, 1},
        {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
    };
    for (const Piece& p : pieces) {
        const fontc::Glyph& g = committedFont()[p.code];
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 8; ++c) {
                // The stem fills columns 3 and 4, always through centre rows 4 and 5, and extends
                // to row 0 or row 9 only on the sides the piece joins; so 0xB3 expects 0x18 in
                // every row.
                const bool stem =
                    (c == 3 || c == 4) && ((r <= 3 && p.up) || (r >= 6 && p.down) || (r == 4 || r == 5));
                // The bar fills rows 4 and 5, with the left half on columns 0 to 4 and the right
                // half on 3 to 7, so both overlap the stem; 0xC4 thus expects 0xFF in rows 4 and 5
                // and nothing elsewhere.
                const bool bar = (r == 4 || r == 5) && ((c <= 4 && p.left) || (c >= 3 && p.right));
                EXPECT_EQ(lit(g, r, c), stem || bar) << name(p.code) << " row " << r << " column " << c;
            }
    }
}

TEST(CommittedFont, DotsAreCentred) {
    // 0x3C lights columns 2 to 5 and 0x18 lights columns 3 and 4, both in rows 4 and 5, so each
    // dot shares the box stems' centre.
    const fontc::Glyph bullet{0, 0, 0, 0, 0x3C, 0x3C, 0, 0, 0, 0};
    const fontc::Glyph middle{0, 0, 0, 0, 0x18, 0x18, 0, 0, 0, 0};
    EXPECT_EQ(committedFont()[0xF9], bullet);
    EXPECT_EQ(committedFont()[0xFA], middle);
}

TEST(CommittedFont, CapitalsAndDigitsFillRows2To8) {
    std::string capitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char ch : capitals) {
        const fontc::Glyph& g = committedFont()[static_cast<unsigned char>(ch)];
        // Rows 0 and 1 stay free for accents and row 9 for descenders, while rows 2 and 8 must
        // carry ink, so each capital and digit spans rows 2 to 8.
        EXPECT_FALSE(anyRowLit(g, 0, 1) || rowLit(g, 9)) << ch;
        EXPECT_TRUE(rowLit(g, 2) && rowLit(g, 8)) << ch;
    }
}

TEST(CommittedFont, SmallLettersKeepTheirRows) {
    struct Shape {
        const char* letters;
        int top;     // first lit row
        int bottom;  // last lit row
    };
    // Each entry is an inclusive lit span: x-height letters use rows 4 to 8, ascenders start at 3,
    // descenders end at 9, and i and j start at 2 for the dot.
    const Shape shapes[] = {
        {"acemnorsuvwxz", 4, 8}, {"bdfhklt", 3, 8}, {"gpqy", 4, 9}, {"i", 2, 8}, {"j", 2, 9}};
    for (const Shape& shape : shapes)
        for (const char* ch = shape.letters; *ch; ++ch) {
            const fontc::Glyph& g = committedFont()[static_cast<unsigned char>(*ch)];
            // The guards skip empty ranges; for 'g' (4 to 9) only rows 0 to 3 must be dark, and
            // rows 4 and 9 must be lit.
            EXPECT_FALSE(shape.top > 0 && anyRowLit(g, 0, shape.top - 1)) << *ch;
            EXPECT_FALSE(shape.bottom < 9 && anyRowLit(g, shape.bottom + 1, 9)) << *ch;
            EXPECT_TRUE(rowLit(g, shape.top) && rowLit(g, shape.bottom)) << *ch;
        }
}

struct Accented {
    int code;
    char base;
    char accent;  // 'a' acute, 'd' double acute, 'u' diaeresis
};
const Accented kCapitals[] = {{0xC1, 'A', 'a'}, {0xC9, 'E', 'a'}, {0xCD, 'I', 'a'},
                              {0xD3, 'O', 'a'}, {0xD5, 'O', 'd'}, {0xD6, 'O', 'u'},
                              {0xDB, 'U', 'd'}, {0xDC, 'U', 'u'}, {0x85, 'U', 'a'}};
const Accented kSmalls[] = {{0xE1, 'a', 'a'}, {0xE9, 'e', 'a'}, {0xED, 'i', 'a'},
                            {0xF3, 'o', 'a'}, {0xF5, 'o', 'd'}, {0xF6, 'o', 'u'},
                            {0xFB, 'u', 'd'}, {0xFC, 'u', 'u'}, {0x84, 'u', 'a'}};

TEST(CommittedFont, LettersLeaveTheLeftColumnFree) {
    // Column 7 is taken only by the wide letters.
    std::vector<int> letters;
    // In the default C locale this collects the digits and the unaccented ASCII letters.
    for (int c = 0; c < 128; ++c)
        if (std::isalnum(c)) letters.push_back(c);
    for (const Accented& a : kCapitals) letters.push_back(a.code);
    for (const Accented& a : kSmalls) letters.push_back(a.code);
    // Column 0 must be dark in every row of every letter; column 7 is checked only for letters
    // other than M, W, m and w, which may use it but need not.
    for (int code : letters) {
        const bool wide = code == 'M' || code == 'W' || code == 'm' || code == 'w';
        for (int r = 0; r < 10; ++r) {
            EXPECT_FALSE(lit(committedFont()[code], r, 0)) << name(code);
            EXPECT_FALSE(!wide && lit(committedFont()[code], r, 7)) << name(code);
        }
    }
}

// Each accent looks the same over every letter, and the three accents differ.
void expectConsistentAccents(const Accented (&letters)[9], int first, int last) {
    std::map<char, fontc::Glyph> seen;
    for (const Accented& a : letters) {
        // Only the accent rows are copied into an otherwise zero glyph, so glyph equality compares
        // just those rows and ignores the letter beneath.
        fontc::Glyph accent{};
        for (int r = first; r <= last; ++r) accent[r] = committedFont()[a.code][r];
        EXPECT_TRUE(anyRowLit(accent, first, last)) << name(a.code);
        // The first letter with a given accent sets its pattern, and emplace keeps it, so each
        // later letter is compared against that first one.
        auto [it, inserted] = seen.emplace(a.accent, accent);
        EXPECT_EQ(it->second, accent) << name(a.code);
    }
    // Stops unless all three kinds were seen, since operator[] on a missing key would insert a
    // blank glyph and make the inequality checks meaningless.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen['a'], seen['d']);
    EXPECT_NE(seen['d'], seen['u']);
    EXPECT_NE(seen['a'], seen['u']);
}

TEST(CommittedFont, CapitalAccentsSitInRows0To1AboveTheLetter) {
    expectConsistentAccents(kCapitals, 0, 1);
    for (const Accented& a : kCapitals) {
        const fontc::Glyph& g = committedFont()[a.code];
        EXPECT_FALSE(rowLit(g, 2) || rowLit(g, 9)) << name(a.code) << ": a gap under the accent";
        EXPECT_TRUE(rowLit(g, 8)) << name(a.code);
        for (int r = 3; r <= 8; ++r)  // the letter, one row shorter
            for (int c = 0; c < 8; ++c)
                if (lit(g, r, c)) {
                    // The letter is squeezed into rows 3 to 8. Each lit pixel must appear in the
                    // base letter at the same column, one row up or on the same row. Rows may be
                    // dropped, but no new ink may appear.
                    EXPECT_TRUE(lit(committedFont()[static_cast<unsigned char>(a.base)], r - 1, c) ||
                                lit(committedFont()[static_cast<unsigned char>(a.base)], r, c))
                        << name(a.code) << " row " << r;
                }
    }
}

TEST(CommittedFont, SmallAccentsSitInRows1To2OverTheUnchangedLetter) {
    expectConsistentAccents(kSmalls, 1, 2);
    for (const Accented& a : kSmalls) {
        const fontc::Glyph& g = committedFont()[a.code];
        const fontc::Glyph& base = committedFont()[static_cast<unsigned char>(a.base)];
        // Rows 0 and 3 frame the accent, and rows 4 to 9 must equal the base letter exactly, so
        // the small letter keeps its shape.
        EXPECT_FALSE(rowLit(g, 0) || rowLit(g, 3)) << name(a.code);
        for (int r = 4; r <= 9; ++r) EXPECT_EQ(g[r], base[r]) << name(a.code) << " row " << r;
    }
}

TEST(CommittedFont, PunctuationSitsOnTheBaseline) {
    for (char ch : std::string(".,!?:;")) {
        const fontc::Glyph& g = committedFont()[static_cast<unsigned char>(ch)];
        // Row 8 is the last row of capitals and x-height letters, so each mark reaches the same
        // baseline.
        EXPECT_TRUE(rowLit(g, 8)) << ch;
    }
}

}  // namespace
