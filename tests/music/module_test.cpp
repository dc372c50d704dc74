// The committed invitation module, read here byte by byte without the composer's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "card/module_layout.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kModulePath = std::string(MEGHIVO_SOURCE_DIR) + "/assets/music/invitation.mod";

// Reads the whole file as bytes; a missing file gives an empty vector.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Big-endian 16-bit value at the given offset, the byte order the records use.
unsigned word(const Bytes& m, std::size_t at) { return (m[at] << 8) | m[at + 1]; }

// Lengths and loop fields in bytes; the file stores them in 16-bit words, which record() doubles.
struct Record {
    std::size_t lengthBytes, loopStartBytes, loopLengthBytes;
    unsigned finetune, volume;
};

namespace layout = meghivo::card::modfile;
constexpr std::size_t kSongLength = layout::songLengthOffset(layout::kTaggedSlots);
constexpr std::size_t kOrderList = layout::orderListOffset(layout::kTaggedSlots);
constexpr std::size_t kPatternBytes = layout::patternBytes(4);

// Instruments are numbered from 1 and records from 0, hence the minus one.
Record record(const Bytes& m, int instrument) {
    const std::size_t at = layout::recordOffset(static_cast<std::size_t>(instrument - 1));
    return {2u * word(m, at + layout::kRecordLengthWords), 2u * word(m, at + layout::kRecordLoopStart),
            2u * word(m, at + layout::kRecordLoopLength), m[at + layout::kRecordFinetune],
            m[at + layout::kRecordVolume]};
}

using CellView = layout::Cell;

// Patterns follow the header in order; within one, cells run row by row with four channels per
// row, so (row, channel) is cell number 4 × row + channel.
CellView cell(const Bytes& m, int pattern, int row, int channel) {
    return layout::decodeCell(m.data() + layout::kHeaderBytes +
                              kPatternBytes * static_cast<std::size_t>(pattern) +
                              layout::kCellBytes * static_cast<std::size_t>(4 * row + channel));
}

// The 36 periods of the notes C-1 to B-3, the range the composer enforces; any other nonzero
// period fails the cell test.
constexpr std::array<unsigned, 36> kStandardPeriods{
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

class InvitationModule : public ::testing::Test {
protected:
    // The module is read once for the whole suite and shared by every test through m().
    static void SetUpTestSuite() { module_ = new Bytes(readFile(kModulePath)); }
    static void TearDownTestSuite() { delete module_; }
    const Bytes& m() const { return *module_; }
    static inline Bytes* module_ = nullptr;
};

TEST_F(InvitationModule, HasTheLayoutTheLoaderExpects) {
    ASSERT_EQ(m().size(), 104334u);
    EXPECT_EQ(std::string(m().begin() + layout::kTagOffset, m().begin() + layout::kHeaderBytes), "M.K.");
    EXPECT_EQ(m()[kSongLength], 48);
    EXPECT_EQ(m()[951], 127);
    // The highest pattern in the order list is 31, so 32 patterns are stored, which the size check
    // below relies on; order entries past the 48 in use must be zero.
    EXPECT_EQ(*std::max_element(m().begin() + kOrderList, m().begin() + layout::kTagOffset), 31);
    EXPECT_TRUE(std::all_of(m().begin() + kOrderList + 48, m().begin() + layout::kTagOffset,
                            [](auto b) { return b == 0; }));

    // Samples packed in card memory in instrument order, each followed by one spare byte.
    std::size_t sampleBytes = 0, address = 0, withData = 0;
    std::array<std::size_t, 32> start{};
    // Empty instruments are skipped and take no card memory. Instrument 1 is 3542 bytes; with its
    // spare byte, instrument 2 starts at 3543, and the final address 70493 is the 70482 sample
    // bytes plus one spare for each of the 11 instruments with data.
    for (int i = 1; i <= 31; ++i) {
        const Record r = record(m(), i);
        if (r.lengthBytes == 0) continue;
        ++withData;
        start[static_cast<std::size_t>(i)] = address;
        address += r.lengthBytes + 1;
        sampleBytes += r.lengthBytes;
        EXPECT_GT(r.lengthBytes, 4u) << "instrument " << i;
        EXPECT_LE(r.volume, 64u) << "instrument " << i;
        EXPECT_LE(r.finetune, 15u) << "instrument " << i;
    }
    EXPECT_EQ(withData, 11u);
    EXPECT_EQ(sampleBytes, 70482u);
    // Nothing may follow the sample data: header, 32 patterns and samples make up the whole file.
    EXPECT_EQ(layout::kHeaderBytes + 32 * kPatternBytes + sampleBytes, m().size());
    EXPECT_EQ(record(m(), 1).lengthBytes, 3542u);
    EXPECT_EQ(start[2], 3543u);
    EXPECT_EQ(record(m(), 19).lengthBytes, 11786u);
    EXPECT_EQ(start[19], 58706u);
    EXPECT_EQ(address, 70493u);
    for (int i = 20; i <= 31; ++i) EXPECT_EQ(record(m(), i).lengthBytes, 0u) << "instrument " << i;
}

TEST_F(InvitationModule, LoopsStayInsideTheirSamplesAndJoinWithoutAJump) {
    // Sample data follows the patterns in instrument order; the offset advances before the skip,
    // so empty and unlooped samples still move it along.
    std::size_t offset = layout::kHeaderBytes + 32 * kPatternBytes;
    for (int i = 1; i <= 31; ++i) {
        const Record r = record(m(), i);
        const auto* data = reinterpret_cast<const std::int8_t*>(m().data() + offset);
        offset += r.lengthBytes;
        // A loop of two bytes or less counts as no loop here.
        if (r.lengthBytes == 0 || r.loopLengthBytes <= 2) continue;
        ASSERT_LE(r.loopStartBytes + r.loopLengthBytes, r.lengthBytes) << "instrument " << i;
        // The step from the loop's last byte back to its first may be no larger than the
        // largest step inside the loop: anything more is a click on every pass.
        int largestStep = 0;
        const std::size_t end = r.loopStartBytes + r.loopLengthBytes;
        for (std::size_t k = r.loopStartBytes + 1; k < end; ++k)
            largestStep = std::max(largestStep, std::abs(data[k] - data[k - 1]));
        EXPECT_LE(std::abs(data[r.loopStartBytes] - data[end - 1]), largestStep) << "instrument " << i;
    }
}

// Effect 0xE's subcommand sits in the parameter's high nibble, so it is checked against its own
// set; any nonzero instrument must have sample data.
TEST_F(InvitationModule, CellsUseOnlyStandardNotesAndPlayedEffects) {
    const std::set<unsigned> played{0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x9, 0xA, 0xB, 0xC, 0xD, 0xF};
    const std::set<unsigned> playedExtended{0x1, 0x2, 0x9, 0xA, 0xB, 0xC, 0xD};
    for (int p = 0; p < 32; ++p)
        for (int row = 0; row < 64; ++row)
            for (int c = 0; c < 4; ++c) {
                const CellView v = cell(m(), p, row, c);
                const std::string where = "pattern " + std::to_string(p) + " row " + std::to_string(row) +
                                          " channel " + std::to_string(c);
                if (v.period != 0) {
                    EXPECT_NE(std::find(kStandardPeriods.begin(), kStandardPeriods.end(), v.period),
                              kStandardPeriods.end())
                        << where << " period " << v.period;
                }
                if (v.instrument != 0) {
                    EXPECT_GT(record(m(), static_cast<int>(v.instrument)).lengthBytes, 0u) << where;
                }
                if (v.effect == 0xE) {
                    EXPECT_TRUE(playedExtended.contains(v.param >> 4))
                        << where << " E" << std::hex << v.param;
                } else {
                    EXPECT_TRUE(played.contains(v.effect)) << where << " effect " << v.effect;
                }
            }
}

// Follows jumps and breaks the way a player would: the song must pass every position in order.
TEST_F(InvitationModule, JumpsAndBreaksWalkThroughEveryPosition) {
    const int length = m()[kSongLength];
    std::vector<int> visited;
    int position = 0;
    // The guard caps the walk at 1000 positions, so a jump loop ends the test instead of hanging
    // it.
    for (int guard = 0; guard < 1000 && position < length; ++guard) {
        visited.push_back(position);
        const int pattern = m()[kOrderList + static_cast<std::size_t>(position)];
        int next = position + 1;
        // Rows are scanned until one carries a jump (B) or break (D); a jump's parameter becomes
        // the next position, and if several channels jump the last one wins. A break keeps next at
        // position + 1 and ignores its row.
        for (int row = 0; row < 64; ++row) {
            bool leaves = false;
            for (int c = 0; c < 4; ++c) {
                const CellView v = cell(m(), pattern, row, c);
                if (v.effect == 0xB) next = static_cast<int>(v.param), leaves = true;
                if (v.effect == 0xD) leaves = true;
            }
            if (leaves) break;
        }
        if (next == 0) break;  // back to the start: the song has ended
        position = next;
    }
    std::vector<int> expected(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) expected[static_cast<std::size_t>(i)] = i;
    // Passes only if each position from 0 to length − 1 was visited once, in order, with none
    // skipped or repeated.
    EXPECT_EQ(visited, expected);
}

}  // namespace
