/*
 * Checks the Ultrasound card code against fake hardware on an IoBus. A Recorder observer logs each
 * port access, and Trace builds the expected accesses from register-level steps so that
 * expectTrace can compare the two one by one. The tests cover the period-to-frequency table,
 * probing candidate base ports with a memory write and read-back, the split of 20-bit voice and
 * memory addresses over register writes, and the shape of the volume table. initCard runs before
 * the frequency table is read, and setBasePort fixes the port where a test skips probing.
 */
#include "card/ultrasound.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "card_fakes.h"

namespace {

using cardtest::Direction;
using cardtest::FakeCard;
using cardtest::PortAccess;
using cardtest::Recorder;
using meghivo::card::Ultrasound;
using meghivo::machine::IoBus;

TEST(FrequencyTable, MatchesTheRoundedCardFormula) {
    IoBus bus;
    Ultrasound card(bus);
    card.initCard();
    const auto& table = card.frequencyTable();
    struct Case {
        std::uint16_t period;
        std::uint16_t word;
    };
    // 453, 466 and 572 sit on either side of the rounding threshold.
    for (const Case c : {Case{108, 1094}, Case{113, 1045}, Case{214, 552}, Case{428, 276}, Case{453, 261},
                         Case{466, 253}, Case{572, 207}, Case{856, 138}, Case{907, 130}, Case{908, 130},
                         Case{107, 0}, Case{1, 0}, Case{0, 0}}) {
        EXPECT_EQ(table[c.period], c.word) << "period " << c.period;
        EXPECT_EQ(card.frequencyOf(c.period), c.word) << "period " << c.period;
    }
    // Every period below 108 maps to a word of 0; 108 is the first non-zero entry, at 1094.
    for (std::uint16_t p = 0; p < 108; ++p) EXPECT_EQ(table[p], 0) << p;
    // Beyond the table a lower note still gets a lower, non-zero word.
    EXPECT_LT(card.frequencyOf(1000), table[908]);
    EXPECT_GT(card.frequencyOf(65535), 0);
}

// Each access the card code makes, in a compact form for comparing traces.
struct Step {
    Direction direction;
    std::uint8_t widthBits;
    std::uint16_t port;
    std::uint16_t value;
};

// Offsets are relative to the base port, and each method returns *this so that steps chain in
// access order.
class Trace {
public:
    explicit Trace(std::uint16_t base) : base_(base) {}
    Trace& out8(std::uint16_t offset, std::uint16_t value) { return add(Direction::Out, 8, offset, value); }
    Trace& in8(std::uint16_t offset) { return add(Direction::In, 8, offset, 0); }
    // A byte register write sends the register number to base+0x103, then the byte to base+0x105.
    Trace& reg8(std::uint8_t r, std::uint8_t v) { return out8(0x103, r).out8(0x105, v); }
    // A word register write selects the register at base+0x103, then writes all 16 bits at once to
    // base+0x104.
    Trace& reg16(std::uint8_t r, std::uint16_t v) {
        out8(0x103, r);
        return add(Direction::Out, 16, 0x104, v);
    }
    Trace& read8(std::uint8_t r) { return out8(0x103, r).in8(0x105); }
    Trace& voice(std::uint8_t v) { return out8(0x102, v); }
    // Unlike the other methods, this port is not offset by the base, as with the probe's reads of
    // 0x300 whichever card it tries.
    Trace& absoluteIn8(std::uint16_t port) {
        steps.push_back({Direction::In, 8, port, 0});
        return *this;
    }
    std::vector<Step> steps;

private:
    // The sum is cast back to 16 bits, so a base plus offset past 0xFFFF wraps.
    Trace& add(Direction d, std::uint8_t width, std::uint16_t offset, std::uint16_t value) {
        steps.push_back({d, width, static_cast<std::uint16_t>(base_ + offset), value});
        return *this;
    }
    std::uint16_t base_;
};

// Compares port, direction, width and, for writes, the value (reads depend on the device).
void expectTrace(const std::vector<PortAccess>& log, const std::vector<Step>& expected) {
    // Asserted first so the loop never indexes past the shorter list; a length mismatch stops the
    // comparison.
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        const PortAccess& a = log[i];
        const Step& e = expected[i];
        EXPECT_EQ(a.direction, e.direction) << "access " << i;
        EXPECT_EQ(a.widthBits, e.widthBits) << "access " << i;
        EXPECT_EQ(a.port, e.port) << std::hex << "access " << std::dec << i;
        if (e.direction == Direction::Out) {
            EXPECT_EQ(a.value, e.value) << std::hex << "access " << std::dec << i;
        }
    }
}

// One probe attempt at `base`: register 0x4C set to 0, fourteen reads of port 0x300, and 0x4C set
// to 1. Then 0xAA is written at card address 0 and 0x55 at 0x10000, address 0 is read back and
// cleared to 0, and 0x4C returns to 0.
Trace testPortTrace(std::uint16_t base) {
    Trace t(base);
    t.reg8(0x4C, 0);
    for (int i = 0; i < 14; ++i) t.absoluteIn8(0x300);
    t.reg8(0x4C, 1);
    // Address 0x10000 splits into low word 0x0000 for register 0x43 and high bits 0x01 for
    // register 0x44.
    t.reg16(0x43, 0x0000).reg8(0x44, 0x00).out8(0x107, 0xAA);
    t.reg16(0x43, 0x0000).reg8(0x44, 0x01).out8(0x107, 0x55);
    t.reg16(0x43, 0x0000).reg8(0x44, 0x00).in8(0x107);
    t.reg16(0x43, 0x0000).reg8(0x44, 0x00).out8(0x107, 0x00);
    t.reg8(0x4C, 0);
    return t;
}

TEST(Probe, TriesTheCandidatePortsInOrderUntilTheMemoryTestPasses) {
    struct Case {
        std::vector<std::uint16_t> cards;
        bool found;
        std::uint16_t port;
        int attempts;
    };
    // Attempts count ports upward from 0x210 in steps of 0x10. A card at 0x240 is found on the
    // fourth try (0x210, 0x220, 0x230, 0x240); with no card, all six tries up to 0x260 fail.
    const std::vector<Case> cases{
        {{0x240}, true, 0x240, 4}, {{0x210}, true, 0x210, 1},
        {{0x260}, true, 0x260, 6}, {{0x250, 0x230}, true, 0x230, 3},  // the lower port wins
        {{}, false, 0, 6},         {{0x200, 0x270}, false, 0, 6},     // outside the candidates: never tried
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cards at " << c.cards.size() << " ports, expect " << c.attempts);
        IoBus bus;
        std::vector<std::unique_ptr<FakeCard>> cards;
        for (const auto port : c.cards) {
            cards.push_back(std::make_unique<FakeCard>(port));
            cards.back()->attach(bus);
        }
        Recorder recorder;
        bus.setObserver(&recorder);
        Ultrasound card(bus);
        ASSERT_EQ(card.probeCard(), c.found);
        if (c.found) {
            EXPECT_EQ(card.basePort(), c.port);
        }

        std::vector<Step> expected;
        for (int i = 0; i < c.attempts; ++i) {
            // Attempt i probes 0x210 + 0x10*i, so i = 2 gives 0x230.
            const auto t = testPortTrace(static_cast<std::uint16_t>(0x210 + 0x10 * i));
            expected.insert(expected.end(), t.steps.begin(), t.steps.end());
        }
        expectTrace(recorder.log, expected);
    }
}

TEST(Probe, LeavesByteZeroCleared) {
    IoBus bus;
    FakeCard fake(0x220);
    fake.attach(bus);
    Ultrasound card(bus);
    ASSERT_TRUE(card.probeCard());
    EXPECT_EQ(fake.memory()[0], 0);
    // The 0x55 written at 0x10000 stays; only byte 0 is cleared after the check.
    EXPECT_EQ(fake.memory()[0x10000], 0x55);
    EXPECT_EQ(fake.reg(0, 0x4C), 0);  // held in reset
}

// Both testPort at a fixed port and a full probe must report failure for this fake.
TEST(Probe, CardWhoseMemoryMirrorsEvery64KbFails) {
    IoBus bus;
    FakeCard mirroring(0x220, 0xFFFF);
    mirroring.attach(bus);
    Ultrasound card(bus);
    card.setBasePort(0x220);
    EXPECT_FALSE(card.testPort());
    EXPECT_FALSE(card.probeCard());
}

TEST(RegisterProtocol, VoiceAddressSplitsTwentyBitsOverTwoWords) {
    struct Case {
        std::uint32_t address;
        std::uint16_t high;
        std::uint16_t low;
    };
    // The high word is the address shifted right by 7, and the low word is its bottom 7 bits
    // shifted left by 9. For example, 0x12345 gives 0x246 and 0x45 << 9 = 0x8A00.
    for (const Case c :
         {Case{0x00000, 0x0000, 0x0000}, Case{0x0007F, 0x0000, 0xFE00}, Case{0x00080, 0x0001, 0x0000},
          Case{0x12345, 0x0246, 0x8A00}, Case{0xFFFFF, 0x1FFF, 0xFE00}}) {
        SCOPED_TRACE(testing::Message() << std::hex << "address " << c.address);
        IoBus bus;
        FakeCard fake(0x220);
        fake.attach(bus);
        Recorder recorder;
        bus.setObserver(&recorder);
        Ultrasound card(bus);
        card.setBasePort(0x220);
        card.setVoiceAddress(0x02, c.address);
        expectTrace(recorder.log, Trace(0x220).reg16(0x02, c.high).reg16(0x03, c.low).steps);
    }
}

TEST(RegisterProtocol, PokeAndPeekSetTheAddressForEveryByte) {
    IoBus bus;
    FakeCard fake(0x250);
    fake.attach(bus);
    Recorder recorder;
    bus.setObserver(&recorder);
    Ultrasound card(bus);
    card.setBasePort(0x250);
    card.pokeCardMemory(0xABCDE, 0x5A);
    card.pokeCardMemory(0xABCDF, 0xA5);
    EXPECT_EQ(card.peekCardMemory(0xABCDE), 0x5A);
    EXPECT_EQ(fake.memory()[0xABCDF], 0xA5);
    // Each byte gets its own address writes, even for consecutive addresses. 0xABCDE splits into
    // 0xBCDE for register 0x43 and 0x0A for register 0x44.
    expectTrace(recorder.log, Trace(0x250)
                                  .reg16(0x43, 0xBCDE)
                                  .reg8(0x44, 0x0A)
                                  .out8(0x107, 0x5A)
                                  .reg16(0x43, 0xBCDF)
                                  .reg8(0x44, 0x0A)
                                  .out8(0x107, 0xA5)
                                  .reg16(0x43, 0xBCDE)
                                  .reg8(0x44, 0x0A)
                                  .in8(0x107)
                                  .steps);
}

TEST(VolumeTable, RisesFromTheRestLevelToFull) {
    // The table runs from 0x4E20 at index 0 to 0xDF80 at index 63, strictly rising, with every
    // entry a multiple of 16.
    EXPECT_EQ(meghivo::card::kVolumeTable[0], 0x4E20);
    EXPECT_EQ(meghivo::card::kVolumeTable[63], 0xDF80);
    for (std::size_t i = 1; i < 64; ++i) {
        EXPECT_GT(meghivo::card::kVolumeTable[i], meghivo::card::kVolumeTable[i - 1]) << i;
        EXPECT_EQ(meghivo::card::kVolumeTable[i] & 0x0F, 0) << i;
    }
}

}  // namespace
