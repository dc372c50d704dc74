/*
 * Checks the ByteRun1 packer against the test's own unpacker. Hand-picked rows must pack to their
 * shortest size, unpack back while consuming exactly the packed bytes, and never use 0x80 as a
 * control. An empty row must pack to nothing. Two hundred pseudo-random rows with runs must
 * round-trip and stay within the cost of plain literals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "byterun1.h"
#include "ilbm_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes repeated(std::size_t n, std::uint8_t v) { return Bytes(n, v); }
Bytes alternating(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = i % 2 ? 0xAA : 0x55;
    return b;
}
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Control bytes of a packed stream, skipping their data.
std::vector<std::uint8_t> controls(const Bytes& packed) {
    std::vector<std::uint8_t> c;
    for (std::size_t i = 0; i < packed.size();) {
        c.push_back(packed[i]);
        i += packed[i] < 0x80 ? packed[i] + 2u : packed[i] > 0x80 ? 2u : 1u;
    }
    return c;
}

struct PackCase {
    std::string name;
    Bytes row;
    std::size_t packedBytes;  // the shortest ByteRun1 form
};

TEST(ByteRun1, PacksTrickyRowsShortestAndUnpacksBack) {
    // Runs and literals both top out at 128 bytes. So 129 equal bytes pack as a run (2) plus a
    // one-byte literal (2), 129 distinct bytes take 129 + 2 = 131, and the mixed row costs 2 + 6 +
    // 2 = 10.
    const std::vector<PackCase> cases = {
        {"one byte", {0x42}, 2},
        {"two equal", repeated(2, 9), 2},
        {"row of zeros", repeated(80, 0), 2},
        {"row of ones", repeated(80, 0xFF), 2},
        {"alternating", alternating(80), 81},
        {"128 equal", repeated(128, 3), 2},
        {"129 equal", repeated(129, 3), 4},
        {"130 equal", repeated(130, 3), 4},
        {"257 equal", repeated(257, 3), 6},
        {"128 distinct", counting(128), 129},
        {"129 distinct", counting(129), 131},
        // A pair between literals stays inside the literal: splitting would cost a control byte.
        {"pair inside literal", {1, 2, 2, 3}, 5},
        {"pair at the start", concat({repeated(2, 7), {1, 2}}), 5},
        {"triple inside literal", {1, 5, 5, 5, 2}, 6},
        {"runs and literals", concat({repeated(40, 0), counting(5), repeated(35, 0xF0)}), 10},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes packed = picture::packByteRun1(c.row);
        EXPECT_EQ(packed.size(), c.packedBytes);
        std::size_t pos = 0;
        EXPECT_EQ(picture_test::unpackByteRun1(packed, pos, c.row.size()), c.row);
        EXPECT_EQ(pos, packed.size());
        for (std::uint8_t control : controls(packed)) EXPECT_NE(control, 0x80);
    }
}

TEST(ByteRun1, EmptyRowPacksToNothing) { EXPECT_TRUE(picture::packByteRun1(Bytes{}).empty()); }

TEST(ByteRun1, RoundTripsPseudoRandomRowsWithRuns) {
    // A fixed seed gives the same 200 rows on every run.
    std::uint32_t state = 12345;
    for (int trial = 0; trial < 200; ++trial) {
        Bytes row;
        const std::size_t length = 1 + (state >> 8) % 400;
        while (row.size() < length) {
            state = state * 1664525u + 1013904223u;
            // The low bit picks short runs of 1–3 or long ones of 1–140, and the last run is
            // clipped to the row's length.
            const std::size_t run = 1 + (state >> 24) % (state & 1 ? 3 : 140);
            row.insert(row.end(), std::min(run, length - row.size()), static_cast<std::uint8_t>(state >> 13));
        }
        const Bytes packed = picture::packByteRun1(row);
        std::size_t pos = 0;
        ASSERT_EQ(picture_test::unpackByteRun1(packed, pos, row.size()), row) << "trial " << trial;
        ASSERT_EQ(pos, packed.size());
        // Never worse than plain literals.
        ASSERT_LE(packed.size(), row.size() + (row.size() + 127) / 128);
    }
}

}  // namespace
