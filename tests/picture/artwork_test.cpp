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
    static const picture_test::Ilbm img =
        picture_test::readIlbm(picture::encodeIlbm(picture::drawInvitation(), picture::invitationPalette()));
    return img;
}

std::array<int, 16> histogram(int y0, int y1) {
    std::array<int, 16> h{};
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < 640; ++x) ++h[decoded().at(x, y)];
    return h;
}

struct Box {
    const char* label;
    int x0, y0, x1, y1;
};
// Where each gadget's label may put its pixels.
constexpr std::array<Box, 6> kBoxes{{
    {"competitions", 30, 168, 185, 181},
    {"informations", 285, 168, 438, 181},
    {"program", 493, 172, 602, 183},
    {"when and where", 30, 187, 230, 196},
    {"rules", 285, 187, 360, 196},
    {"english/hungarian", 502, 189, 597, 196},
}};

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
            if (!inBox && ++outside <= 5)
                ADD_FAILURE() << "label pixel at (" << x << ", " << y << ") outside every box";
        }
    EXPECT_EQ(outside, 0);
}

TEST(PictureLabels, EachBoxHoldsAWordOfReadableSize) {
    const auto& img = decoded();
    for (const Box& b : kBoxes) {
        SCOPED_TRACE(b.label);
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
        const int letters = static_cast<int>(std::string(b.label).size());
        // At least four columns a letter and letters at least five rows tall.
        EXPECT_GE(right - left + 1, 4 * letters);
        EXPECT_GE(static_cast<int>(rows.size()), 5);
        EXPECT_GE(pixels, 6 * letters);
    }
}

TEST(PictureLabels, BoxesLieInsideTheirButtonsWithAMargin) {
    const auto& boxes = picture::labelBoxes();
    ASSERT_EQ(boxes.size(), kBoxes.size());
    for (std::size_t i = 0; i < kBoxes.size(); ++i) {
        const Box& b = kBoxes[i];
        SCOPED_TRACE(b.label);
        // The tool draws into the same boxes the buttons were laid out for.
        EXPECT_EQ(boxes[i].text, b.label);
        EXPECT_EQ((std::array{boxes[i].x0, boxes[i].y0, boxes[i].x1, boxes[i].y1}),
                  (std::array{b.x0, b.y0, b.x1, b.y1}));
        const bool upper = i < 3;
        const int column = static_cast<int>(i % 3);
        const int buttonX0 = std::array{0, 254, 468}[column];
        const int buttonX1 = std::array{253, 467, 639}[column];
        EXPECT_GT(b.x0, buttonX0 + 4);
        EXPECT_LT(b.x1, buttonX1 - 4);
        if (upper) {
            EXPECT_GT(b.y0, 165);
        } else {
            EXPECT_GT(b.y0, 183);
            EXPECT_LT(b.y1, 199);
        }
    }
}

}  // namespace
