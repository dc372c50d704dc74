/*
 * Checks the invitation picture as the program will see it: drawn, encoded as ILBM, then decoded
 * once by the test's reader. Band tests count colour indices over row ranges of the 640 × 200
 * frame: a two-colour text area in rows 0–164, a black line at row 165 and a gadget bar in rows
 * 166–199. Label tests take colour 3 as label ink; they check that every such pixel falls inside
 * one of the six label boxes, that each box holds a word of readable size, and that the boxes sit
 * inside their buttons in button order.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "artwork.h"
#include "ilbm.h"
#include "ilbm_reader.h"

namespace {

// The picture as the program will see it: written, then read back by the test's own reader.
const picture_test::Ilbm& decoded() {
    // A function-local static, so drawing, encoding and decoding run once for all the tests in the
    // file.
    static const picture_test::Ilbm img =
        picture_test::readIlbm(picture::encodeIlbm(picture::drawInvitation(), picture::invitationPalette()));
    return img;
}

// Counts colour indices over rows y0 to y1, both included, across all 640 columns.
std::array<int, 16> histogram(int y0, int y1) {
    std::array<int, 16> h{};
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < 640; ++x) ++h[decoded().at(x, y)];
    return h;
}

// Where each gadget's label may put its pixels: the tool's own boxes, checked against the
// buttons below.
using Box = picture::LabelBox;
// Bound once to the tool's own array of six boxes.
const std::array<Box, 6>& kBoxes = picture::labelBoxes();

TEST(PictureBands, TextWindowBackgroundIsTwoColoursWithAQuietPattern) {
    const auto h = histogram(0, 164);
    const int total = 640 * 165;
    EXPECT_EQ(h[1] + h[2], total) << "rows 0..164 may use colours 1 and 2 only";
    // Not flat, yet mostly plain background so the text stays readable.
    EXPECT_GT(h[2], total / 50);
    EXPECT_LT(h[2], total * 35 / 100);
    // The window itself (rows 5..164) carries pattern in its upper, middle and lower parts.
    for (const auto& [from, to] : {std::pair{5, 57}, std::pair{58, 110}, std::pair{111, 164}}) {
        const auto band = histogram(from, to);
        EXPECT_GT(band[2], 0) << "rows " << from << ".." << to;
    }
}

TEST(PictureBands, LineAboveTheBarIsBlack) { EXPECT_EQ(histogram(165, 165)[0], 640); }

TEST(PictureBands, GadgetBarIsBarColourWithALargeLogoAndOnlyItsColours) {
    const auto h = histogram(166, 199);
    const int total = 640 * 34;
    EXPECT_EQ(h[0] + h[3] + h[4] + h[7], total) << "the bar uses colours 0, 3, 4 and 7 only";
    for (int c : {0, 3, 4}) EXPECT_GT(h[7], h[c]) << "colour 7 should be the bar's main colour";
    // More than 2176 of the bar's 21760 pixels must be logo colour 4.
    EXPECT_GT(h[4], total / 10) << "the logo should be large";
    EXPECT_GT(h[3], 0);
}

TEST(PictureBands, OnlyColoursZeroToFourAndSevenAnywhere) {
    const auto h = histogram(0, 199);
    for (int c : {5, 6, 8, 9, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(h[c], 0) << "colour " << c;
}

TEST(PictureLabels, EveryLabelPixelLiesInItsBox) {
    const auto& img = decoded();
    int outside = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 640; ++x) {
            if (img.at(x, y) != 3) continue;
            bool inBox = false;
            for (const Box& b : kBoxes) inBox = inBox || (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1);
            // Every stray pixel is counted, but only the first five are reported.
            if (!inBox && ++outside <= 5)
                ADD_FAILURE() << "label pixel at (" << x << ", " << y << ") outside every box";
        }
    EXPECT_EQ(outside, 0);
}

TEST(PictureLabels, EachBoxHoldsAWordOfReadableSize) {
    const auto& img = decoded();
    for (const Box& b : kBoxes) {
        SCOPED_TRACE(b.text);
        int left = 640, right = -1, pixels = 0;
        std::set<int> rows;
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x)
                if (img.at(x, y) == 3) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    rows.insert(y);
                    ++pixels;
                }
        // Letters counts every character of the label, spaces and slash included; for "rules" the
        // ink must span at least 20 columns and number at least 30 pixels.
        const int letters = static_cast<int>(b.text.size());
        // At least four columns a letter and letters at least five rows tall.
        EXPECT_GE(right - left + 1, 4 * letters);
        EXPECT_GE(static_cast<int>(rows.size()), 5);
        EXPECT_GE(pixels, 6 * letters);
    }
}

TEST(PictureLabels, BoxesLieInsideTheirButtonsWithAMargin) {
    const std::array<std::string_view, 6> order{"competitions",   "informations", "program",
                                                "when and where", "rules",        "english/hungarian"};
    for (std::size_t i = 0; i < kBoxes.size(); ++i) {
        const Box& b = kBoxes[i];
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.text, order[i]) << "boxes follow the buttons: upper row, then lower";
        const bool upper = i < 3;
        const int column = static_cast<int>(i % 3);
        // Button edges per column are 0–253, 254–467 and 468–639; a box must clear both edges by
        // more than four pixels.
        const int buttonX0 = std::array{0, 254, 468}[column];
        const int buttonX1 = std::array{253, 467, 639}[column];
        EXPECT_GT(b.x0, buttonX0 + 4);
        EXPECT_LT(b.x1, buttonX1 - 4);
        // Upper boxes start below the black line at row 165. Lower boxes start below row 183 and
        // end before row 199.
        if (upper) {
            EXPECT_GT(b.y0, 165);
        } else {
            EXPECT_GT(b.y0, 183);
            EXPECT_LT(b.y1, 199);
        }
    }
}

}  // namespace
