#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/machine.h"
#include "screen/picture.h"
#include "support/harness.h"

namespace meghivo {
namespace {

// A minimal ILBM: header fields the decoder reads, a CMAP at 48, "BODY" at `bodyAt`.
std::vector<std::uint8_t> ilbm(std::uint16_t width, std::uint16_t rows, std::uint8_t planes,
                               const std::vector<std::uint8_t>& body, std::size_t bodyAt = 96) {
    std::vector<std::uint8_t> f(bodyAt + 8, 0);
    f[20] = static_cast<std::uint8_t>(width >> 8);
    f[21] = static_cast<std::uint8_t>(width);
    f[22] = static_cast<std::uint8_t>(rows >> 8);
    f[23] = static_cast<std::uint8_t>(rows);
    f[28] = planes;
    f[bodyAt] = 'B';
    f[bodyAt + 1] = 'O';
    f[bodyAt + 2] = 'D';
    f[bodyAt + 3] = 'Y';
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

struct Decoding : ::testing::Test {
    testing::RecordingConsole console;
    machine::Machine machine{testing::Harness::quietConfig(), console};
    screen::PlanarScreen planar{machine.bus, machine.vga};
    screen::PictureDecoder decoder{planar};
    screen::Palette palette{};

    std::vector<std::uint8_t> row(int plane, int r, int bytes = 80) const {
        const auto& p = machine.vga.plane(plane);
        return {p.begin() + r * 80, p.begin() + r * 80 + bytes};
    }
};

TEST_F(Decoding, ControlBytesCopyRepeatAndSkip) {
    // One plane, one row of 80 bytes: 0x00 copies 1, 0x7F copies 128 (crossing the row end),
    // 0x80 is nothing, 0x81 repeats 128 times, 0xFF twice.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        std::vector<std::uint8_t> expectStart;
        std::size_t writtenBytes;
    };
    std::vector<std::uint8_t> copy128{0x7F};
    for (int i = 0; i < 128; ++i) copy128.push_back(static_cast<std::uint8_t>(i + 1));
    const Case cases[] = {
        {"copy one, then repeat", {0x00, 0xAB, 0x80, 0xB2, 0x11}, {0xAB, 0x11, 0x11}, 80},
        {"copy 128 crosses into the next row", copy128, {1, 2, 3}, 128},
        {"repeat 128", {0x81, 0x5A}, {0x5A, 0x5A}, 128},
        {"repeat twice", {0xFF, 0x33, 0xB3, 0x22}, {0x33, 0x33, 0x22}, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.vga.setMode(0x0E);
        decoder.decodePicture(ilbm(640, 1, 1, c.body), palette);
        const auto& plane0 = machine.vga.plane(0);
        for (std::size_t i = 0; i < c.expectStart.size(); ++i)
            EXPECT_EQ(plane0[i], c.expectStart[i]) << c.name << " byte " << i;
        EXPECT_NE(plane0[c.writtenBytes - 1], 0) << c.name;
        EXPECT_EQ(plane0[c.writtenBytes], 0) << c.name;
        EXPECT_EQ(machine.vga.plane(1)[0], 0) << c.name << ": one plane only";
    }
}

TEST_F(Decoding, RowsInterleavePlanesAndStartAtTheirOwnOffset) {
    // Two rows of four planes; row 0 plane 0 overruns by 8 bytes, which row 1 overwrites.
    std::vector<std::uint8_t> body;
    body.insert(body.end(), {0xA9, 0x01});  // 88 x 0x01 into plane 0 (crosses into row 1)
    for (std::uint8_t p = 1; p < 4; ++p) body.insert(body.end(), {0xB1, static_cast<std::uint8_t>(p + 1)});
    for (std::uint8_t p = 0; p < 4; ++p) body.insert(body.end(), {0xB1, static_cast<std::uint8_t>(0x10 + p)});
    body.insert(body.end(), {0xB1, 0xEE});  // left over after the last row: ignored
    decoder.decodePicture(ilbm(640, 2, 4, body), palette);
    EXPECT_EQ(row(0, 0), std::vector<std::uint8_t>(80, 0x01));
    EXPECT_EQ(row(3, 0), std::vector<std::uint8_t>(80, 0x04));
    EXPECT_EQ(row(0, 1), std::vector<std::uint8_t>(80, 0x10));
    EXPECT_EQ(row(3, 1), std::vector<std::uint8_t>(80, 0x13));
    EXPECT_EQ(machine.vga.plane(0)[160], 0);
}

TEST_F(Decoding, BodyIsTheFirstOccurrenceOfTheFourLetters) {
    // "BODY" inside the CMAP data wins over the real chunk further on.
    auto file = ilbm(640, 1, 1, {0xB1, 0x77}, 200);
    file[60] = 'B';
    file[61] = 'O';
    file[62] = 'D';
    file[63] = 'Y';
    file[68] = 0xB1;  // rows start 8 bytes after the match
    file[69] = 0x42;
    decoder.decodePicture(file, palette);
    EXPECT_EQ(row(0, 0), std::vector<std::uint8_t>(80, 0x42));
}

TEST_F(Decoding, ColourMapKeepsTheUpperSixBits) {
    auto file = ilbm(640, 1, 1, {0xB1, 0x00});
    file[48] = 0xFF;
    file[49] = 0x03;
    file[50] = 0x84;
    decoder.decodePicture(file, palette);
    EXPECT_EQ(palette[0], 63);
    EXPECT_EQ(palette[1], 0);
    EXPECT_EQ(palette[2], 0x21);
}

TEST_F(Decoding, TruncatedOrForeignPicturesStayInsideTheScreen) {
    // No BODY at all, a width past 640, eight planes: nothing is read out of bounds.
    std::vector<std::uint8_t> junk(70000, 0xFF);  // runs of 0xFF well past row 199
    junk[22] = 0;
    junk[23] = 210;  // ten rows more than the screen has
    junk[28] = 8;
    decoder.decodePicture(junk, palette);
    // Cut to 200 rows of 80 bytes: a run from the last row reaches at most 128 bytes past it.
    for (int p = 0; p < 4; ++p) {
        const auto& plane = machine.vga.plane(p);
        EXPECT_TRUE(
            std::all_of(plane.begin() + 16000 + 128, plane.end(), [](std::uint8_t b) { return b == 0; }))
            << "plane " << p;
    }
    decoder.decodePicture({}, palette);  // an empty file decodes as zeros
}

}  // namespace
}  // namespace meghivo
