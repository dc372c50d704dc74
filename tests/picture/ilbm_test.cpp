/*
 * Tests of the ILBM writer against fixed byte offsets and an independent reader. The invitation
 * picture is encoded once and shared, and its header, colour map and pixels are checked. Small
 * hand-made images cover the odd-length BODY padding and the inputs the writer must reject.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "artwork.h"
#include "ilbm.h"
#include "ilbm_reader.h"

namespace {

using picture_test::be16;
using picture_test::be32;
using picture_test::id;

const std::vector<std::uint8_t>& pictureFile() {
    // A function-local static encodes the invitation only once for all tests that use it.
    static const std::vector<std::uint8_t> file =
        picture::encodeIlbm(picture::drawInvitation(), picture::invitationPalette());
    return file;
}

TEST(IlbmLayout, HeaderSitsAtTheOffsetsTheDecoderReads) {
    const auto& f = pictureFile();
    // 104 bytes is the smallest size that holds the FORM, BMHD and CMAP chunks plus the BODY chunk
    // header checked below.
    ASSERT_GE(f.size(), 104u);
    EXPECT_EQ(id(f, 0), "FORM");
    EXPECT_EQ(be32(f, 4), f.size() - 8);
    EXPECT_EQ(id(f, 8), "ILBM");
    EXPECT_EQ(id(f, 12), "BMHD");
    // The BMHD data is 20 bytes, from offset 20 to 39, so CMAP starts at 40.
    EXPECT_EQ(be32(f, 16), 20u);
    struct Field {
        std::size_t offset;
        int size;
        unsigned value;
        const char* name;
    };
    const Field fields[] = {
        {20, 2, 640, "width"},       {22, 2, 200, "height"}, {24, 2, 0, "x origin"},
        {26, 2, 0, "y origin"},      {28, 1, 4, "planes"},   {29, 1, 0, "masking"},
        {30, 1, 1, "compression"},   {31, 1, 0, "pad"},      {32, 2, 1, "transparent colour"},
        {34, 1, 1, "x aspect"},      {35, 1, 1, "y aspect"}, {36, 2, 640, "page width"},
        {38, 2, 200, "page height"},
    };
    for (const Field& field : fields)
        EXPECT_EQ(field.size == 2 ? be16(f, field.offset) : f[field.offset], field.value) << field.name;
    EXPECT_EQ(id(f, 40), "CMAP");
    // 48 bytes of colour map is 16 entries of 3 bytes, filling offsets 48 to 95, so BODY starts at
    // 96.
    EXPECT_EQ(be32(f, 44), 48u);
    EXPECT_EQ(id(f, 96), "BODY");
    const std::uint32_t bodyLength = be32(f, 100);
    // The BODY data starts at 104, and one pad byte follows when its length is odd.
    EXPECT_EQ(f.size(), 104 + bodyLength + (bodyLength & 1));
    if (bodyLength & 1) {
        EXPECT_EQ(f.back(), 0);
    }
}

TEST(IlbmLayout, ColourMapGivesThePaletteBackWhenShiftedRight) {
    const unsigned expected[16][3] = {
        {0, 0, 0},    {19, 5, 22},  {17, 4, 20},  {53, 52, 52}, {22, 13, 25}, {44, 39, 24},
        {44, 39, 24}, {24, 16, 27}, {45, 25, 34}, {45, 25, 34}, {45, 25, 34}, {45, 25, 34},
        {45, 25, 34}, {45, 25, 34}, {45, 25, 34}, {45, 25, 34},
    };
    const auto& f = pictureFile();
    for (int entry = 0; entry < 16; ++entry)
        for (int c = 0; c < 3; ++c) {
            // Colour-map entry e, component c, sits at 48 + 3e + c.
            const std::uint8_t byte = f[48 + 3 * entry + c];
            const unsigned component = expected[entry][c];
            EXPECT_EQ(byte >> 2, component) << "entry " << entry << " component " << c;
            // The low two bits repeat the top two bits of the 6-bit value. For example, 53 gives
            // 212|3 = 215, and 63 gives 255.
            EXPECT_EQ(byte, (component << 2) | (component >> 4)) << "entry " << entry << " component " << c;
        }
}

TEST(IlbmLayout, EveryPixelSurvivesTheRoundTrip) {
    const picture::IndexedImage image = picture::drawInvitation();
    // The reader decodes independently of the writer, so matching `image.pixels` confirms the
    // planar packing bit for bit.
    const auto read = picture_test::readIlbm(pictureFile());
    ASSERT_EQ(read.width, 640);
    ASSERT_EQ(read.height, 200);
    ASSERT_EQ(read.planes, 4);
    EXPECT_EQ(read.compression, 1);
    EXPECT_EQ(read.pixels, image.pixels);
}

TEST(IlbmWriter, OddBodyGetsAPadByteAndTheFormLengthCountsIt) {
    // One lit pixel: plane 0 packs as a two-byte literal (3 bytes), the others as repeats (2 each).
    picture::IndexedImage image(16, 1, 0);
    image.set(0, 0, 1);
    const auto file = picture::encodeIlbm(image, picture::invitationPalette());
    const std::uint32_t bodyLength = be32(file, 100);
    // With one lit pixel the body is 3 + 3*2 = 9 bytes, which is odd.
    ASSERT_EQ(bodyLength % 2, 1u);
    // For a 9-byte body the file is 104 + 9 + 1 = 114 bytes; the FORM check inside `readIlbm` then
    // confirms the length counts the pad.
    EXPECT_EQ(file.size(), 104 + bodyLength + 1);
    EXPECT_EQ(file.back(), 0);
    const auto read = picture_test::readIlbm(file);
    EXPECT_EQ(read.pixels, image.pixels);
}

TEST(IlbmWriter, RefusesWhatFourPlanesOfWholeWordsCannotHold) {
    // A width of 20 is not a multiple of 16. The 0x0 case covers an empty image.
    EXPECT_THROW(picture::encodeIlbm(picture::IndexedImage(20, 4), picture::invitationPalette()),
                 std::invalid_argument);
    EXPECT_THROW(picture::encodeIlbm(picture::IndexedImage(0, 0), picture::invitationPalette()),
                 std::invalid_argument);
    picture::IndexedImage tooManyColours(16, 2, 0);
    // Four planes can hold indices 0 to 15, so index 16 must be refused.
    tooManyColours.set(3, 1, 16);
    EXPECT_THROW(picture::encodeIlbm(tooManyColours, picture::invitationPalette()), std::invalid_argument);
}

}  // namespace
