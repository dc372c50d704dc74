/*
 * Exercises the GF1 emulation only through ChipOnBus port accesses and its render call, and checks
 * each result against numbers worked out by hand. Every Gf1Chip test starts from a fresh chip that
 * SetUp has initialised to 20 active voices, so one rendered frame is one step of each active
 * voice at the 20-voice rate. Frequency words advance one sample per frame at 1024, positions read
 * back as an address plus a fraction out of 512, and each frame is a left and then a right sample.
 * The last test builds its own chips to compare the two fetch modes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gf1_fixture.h"

namespace meghivo::test {
namespace {

using machine::Gf1;

// One period of a sine over `length` bytes, plus the copy of the first byte the loop end reads.
std::vector<std::int8_t> sinePeriod(int length) {
    std::vector<std::int8_t> s;
    for (int i = 0; i <= length; ++i)
        s.push_back(
            static_cast<std::int8_t>(std::lround(100.0 * std::sin(2.0 * std::numbers::pi * i / length))));
    return s;
}

// Rising zero crossings of the left channel per second.
double measuredFrequency(const std::vector<std::int16_t>& out, double rate_hz) {
    int crossings = 0;
    int first = -1, last = -1;
    for (std::size_t f = 1; f < out.size() / 2; ++f) {
        // Only the left channel, at even indices, is used. A crossing is a negative sample
        // followed by one that is zero or above.
        if (out[2 * (f - 1)] < 0 && out[2 * f] >= 0) {
            if (first < 0) first = static_cast<int>(f);
            last = static_cast<int>(f);
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    // This counts whole periods between the first and last crossing, so a partial period at either
    // end cannot skew the result. For example, crossings at frames 10, 74 and 138 give 2 × 30870 /
    // 128 ≈ 482.3 Hz.
    return (crossings - 1) * rate_hz / (last - first);
}

class Gf1Chip : public ::testing::Test, public ChipOnBus {
protected:
    void SetUp() override { initialise(); }
};

TEST_F(Gf1Chip, StartedVoicePlaysAtThePitchItsFrequencyWordGives) {
    constexpr std::uint32_t kStart = 0x1'2000;
    constexpr int kLength = 64;
    pokeBytes(kStart, sinePeriod(kLength));
    // Twenty voices give 30870 Hz, so run(30870) is one second. With kLength 64, fc 138 expects
    // 138/1024 × 30870/64 ≈ 65.0 Hz and fc 3000 about 1413 Hz, each within 0.2 %.
    const double rate_hz = Gf1::kVoiceSlotRate_hz / 20.0;
    for (const std::uint16_t fc : {138, 552, 1094, 3000}) {
        play(0, {.start = kStart, .loopStart = kStart, .end = kStart + kLength, .frequency = fc});
        const auto out = run(30870);
        const double expected_hz = fc / 1024.0 * rate_hz / kLength;
        EXPECT_NEAR(measuredFrequency(out, rate_hz), expected_hz, expected_hz * 0.002) << "fc " << fc;
    }
}

TEST_F(Gf1Chip, LoopingVoiceWrapsToLoopStartPlusTheOvershoot) {
    constexpr std::uint32_t kStart = 0x3'0000;
    pokeBytes(kStart, std::vector<std::int8_t>(16, 50));
    // 3.5 samples per frame over a loop of 10 samples starting 2 samples into the sample.
    play(3, {.start = kStart, .loopStart = kStart + 2, .end = kStart + 12, .frequency = 3584});
    struct Step {
        int frames;
        std::uint32_t address;
        std::uint32_t fraction;
    };
    // Positions are cumulative from kStart, and a fraction of 256 is half a sample. A position
    // past end carries its overshoot into loopStart.
    const Step steps[] = {
        {1, kStart + 3, 256},   // 3.5
        {2, kStart + 10, 256},  // 10.5
        {1, kStart + 4, 0},     // 14 is 2 past the end: loop start + 2
        {2, kStart + 11, 0},    // 7.5, 11
        {1, kStart + 4, 256},   // 14.5 wraps again
    };
    for (const auto& s : steps) {
        run(static_cast<std::size_t>(s.frames));
        const auto [address, fraction] = position(3);
        EXPECT_EQ(address, s.address);
        EXPECT_EQ(fraction, s.fraction);
    }
    // The mode read-back at 0x80 shows the voice still running after two wraps.
    EXPECT_EQ(read8(3, 0x80) & Gf1::kCtrlStopped, 0);
}

TEST_F(Gf1Chip, OneShotVoiceStopsAtItsEndAndStaysSilent) {
    constexpr std::uint32_t kStart = 0x8'0000;
    pokeBytes(kStart, std::vector<std::int8_t>(32, 100));
    // Frequency 3072 moves three samples a frame, and mode 0 does not loop.
    play(0, {.start = kStart, .loopStart = kStart, .end = kStart + 10, .frequency = 3072, .mode = 0});
    const auto playing = run(3);  // 3, 6, 9: still inside
    for (const auto s : playing) EXPECT_GT(s, 0);
    EXPECT_EQ(read8(0, 0x80) & Gf1::kCtrlStopped, 0);
    run(1);  // 12 passes the end
    EXPECT_EQ(read8(0, 0x80) & Gf1::kCtrlStopped, Gf1::kCtrlStopped);
    // The position is held at end rather than at the overshoot of 12, and it stays there while
    // 1000 more frames render silence.
    EXPECT_EQ(position(0).first, kStart + 10);
    for (const auto s : run(1000)) ASSERT_EQ(s, 0);
    EXPECT_EQ(position(0).first, kStart + 10);
}

TEST_F(Gf1Chip, VolumeRampTakesTheTimeItsRateGivesAndHoldsItsBound) {
    struct Case {
        std::uint8_t rate, control;
        std::uint16_t fromVolume;
        std::uint8_t start, end;
        int framesToStop;
        std::uint16_t heldVolume;
    };
    // The cases imply that the rate byte's low six bits are the step and its top two bits set how
    // often a step happens: every frame, every 8th or every 512th. The start and end bytes are the
    // top eight bits of the 12-bit bounds. The ramp stops only after going strictly past a bound,
    // and then holds at that bound.
    const Case cases[] = {
        // 63 per frame from 0x4E2 up to 0xDF0: 36 steps stay below, the 37th passes.
        {0x3F, 0x00, 0x4E20, 0x4E, 0xDF, 37, 0xDF00},
        // Down from 0xDF8 towards 0x4E0.
        {0x3F, 0x40, 0xDF80, 0x4E, 0xDF, 37, 0x4E00},
        // One step every 8 frames, 16 steps: reaches the end on frame 128, passes it on 129.
        {0x41, 0x00, 0x1000, 0x10, 0x11, 129, 0x1100},
        // One step every 512 frames.
        {0xC1, 0x00, 0x1000, 0x10, 0x11, 16 * 512 + 1, 0x1100},
    };
    for (const auto& c : cases) {
        // Stopping the ramp first keeps the previous case's ramp from moving the new starting
        // volume. Voice 5 has not been started, so only its ramp runs.
        write8(5, 0x0D, 3);
        write8(5, 0x06, c.rate);
        write16(5, 0x09, c.fromVolume);
        write8(5, 0x07, c.start);
        write8(5, 0x08, c.end);
        // 0x00 ramps up and 0x40 down, and the ramp runs from this write on.
        write8(5, 0x0D, c.control);
        run(static_cast<std::size_t>(c.framesToStop - 1));
        EXPECT_EQ(read8(5, 0x8D) & Gf1::kCtrlStopped, 0) << "rate " << int(c.rate);
        run(1);
        EXPECT_EQ(read8(5, 0x8D) & Gf1::kCtrlStopped, Gf1::kCtrlStopped) << "rate " << int(c.rate);
        // The 12-bit volume sits in the word's top bits, so a held bound of 0xDF reads back as
        // 0xDF00.
        EXPECT_EQ(read16(5, 0x89), c.heldVolume);
        run(600);
        EXPECT_EQ(read16(5, 0x89), c.heldVolume);
    }
}

TEST_F(Gf1Chip, PanPlacesTheVoice) {
    pokeBytes(0x100, std::vector<std::int8_t>(8, 64));
    struct Case {
        std::uint8_t pan;
        bool left, right;
    };
    for (const auto& c :
         {Case{0, true, false}, Case{15, false, true}, Case{7, true, true}, Case{8, true, true}}) {
        play(1, {.start = 0x100, .loopStart = 0x100, .end = 0x104, .pan = c.pan});
        const auto out = run(4);
        // Entries 6 and 7 are the left and right samples of the fourth frame.
        EXPECT_EQ(out[6] != 0, c.left) << "pan " << int(c.pan);
        EXPECT_EQ(out[7] != 0, c.right) << "pan " << int(c.pan);
        if (c.pan == 7) {
            EXPECT_EQ(out[6], out[7]);
        }
        if (c.pan == 8) {
            EXPECT_LT(out[6], out[7]);
        }
    }
}

TEST_F(Gf1Chip, OneFullVoiceReachesFullScaleAndMoreSaturate) {
    pokeBytes(0x200, std::vector<std::int8_t>(8, -128));
    pokeBytes(0x300, std::vector<std::int8_t>(8, 127));
    play(0, {.start = 0x200, .loopStart = 0x200, .end = 0x204, .pan = 0});
    // At full volume and pan 0, a sample byte becomes byte × 256 on the left. So -128 gives -32768
    // and 127 gives 32512, and three voices summing to 97536 clamp to 32767.
    EXPECT_EQ(run(2)[2], -32768);
    play(0, {.start = 0x300, .loopStart = 0x300, .end = 0x304, .pan = 0});
    EXPECT_EQ(run(2)[2], 127 * 256);
    for (std::uint8_t v = 0; v < 3; ++v)
        play(v, {.start = 0x300, .loopStart = 0x300, .end = 0x304, .pan = 0});
    EXPECT_EQ(run(2)[2], 32767);
}

TEST_F(Gf1Chip, LogVolumeHalvesPerExponentStepAndZeroIsSilent) {
    // The expected gains fit 2^(e − 15) × (256 + m) / 511, with exponent e in the top four bits
    // and mantissa m in the low eight. Zero is asserted as exact silence.
    EXPECT_FLOAT_EQ(Gf1::volumeGain(0xFFF), 1.0f);
    EXPECT_FLOAT_EQ(Gf1::volumeGain(0xEFF), 0.5f);
    EXPECT_FLOAT_EQ(Gf1::volumeGain(0xF00), 256.0f / 511.0f);
    EXPECT_FLOAT_EQ(Gf1::volumeGain(0x8FF), 1.0f / 128.0f);
    EXPECT_EQ(Gf1::volumeGain(0), 0.0f);
    pokeBytes(0x400, std::vector<std::int8_t>(8, 100));
    play(2, {.start = 0x400, .loopStart = 0x400, .end = 0x404, .volume = 0});
    for (const auto s : run(100)) ASSERT_EQ(s, 0);
}

TEST_F(Gf1Chip, OutputRateFollowsTheActiveVoiceCount) {
    struct Case {
        std::uint8_t reg;
        std::uint32_t rate_hz;
        unsigned voices;
    };
    // The voice count is the register's low six bits plus one, kept within 14 to 32: 0xC0 gives 1,
    // raised to 14, and 0xE0 gives 33, cut to 32. The rates match 617400 divided by the count,
    // truncated, which gives 19293 Hz for 32 voices.
    for (const auto& c : {Case{0xD3, 30870, 20}, Case{0xCD, 44100, 14}, Case{0xC0, 44100, 14},
                          Case{0xDF, 19293, 32}, Case{0xE0, 19293, 32}, Case{0xFF, 19293, 32}}) {
        write8(0, 0x0E, c.reg);
        EXPECT_EQ(chip.outputRate_hz(), c.rate_hz);
        EXPECT_EQ(chip.activeVoices(), c.voices);
        run(4);  // never a voice past the chip's 32
    }
}

TEST_F(Gf1Chip, OnlyActiveVoicesSound) {
    pokeBytes(0x500, std::vector<std::int8_t>(8, 100));
    // Voice 20 is one past the 20 active voices.
    play(20, {.start = 0x500, .loopStart = 0x500, .end = 0x504});
    for (const auto s : run(50)) ASSERT_EQ(s, 0);
    write8(0, 0x0E, 0xD4);  // 21 voices
    EXPECT_NE(run(1)[0], 0);
}

TEST_F(Gf1Chip, OutputIsGatedByMixControlResetAndDacEnable) {
    pokeBytes(0x600, std::vector<std::int8_t>(8, 100));
    play(0, {.start = 0x600, .loopStart = 0x600, .end = 0x604});
    EXPECT_NE(run(1)[0], 0);
    // Writing 3 to the port at kBase silences output, and writing 1 restores it.
    bus.out8(kBase, 3);
    for (const auto s : run(20)) ASSERT_EQ(s, 0);
    bus.out8(kBase, 1);
    write8(0, 0x4C, 1);  // running, DAC off
    for (const auto s : run(20)) ASSERT_EQ(s, 0);
    write8(0, 0x4C, 7);
    EXPECT_NE(run(1)[0], 0);
    write8(0, 0x4C, 0);  // reset stops every voice
    write8(0, 0x4C, 7);
    for (const auto s : run(20)) ASSERT_EQ(s, 0);
    // After the reset, turning output back on brings no sound, because voice 0 reports stopped.
    EXPECT_EQ(read8(0, 0x80) & Gf1::kCtrlStopped, Gf1::kCtrlStopped);
}

TEST_F(Gf1Chip, SampleMemoryHasTwentyAddressBitsWithoutMirrors) {
    poke(0x00000, 0xAA);
    // Bit 16 comes through register 0x44, so 0x10000 lands apart from 0x00000 instead of
    // overwriting it. memory() confirms that the port path reached the array.
    poke(0x10000, 0x55);
    poke(0xFFFFF, 0x11);
    EXPECT_EQ(peek(0x00000), 0xAA);
    EXPECT_EQ(peek(0x10000), 0x55);
    EXPECT_EQ(peek(0xFFFFF), 0x11);
    EXPECT_EQ(chip.memory()[0xFFFFF], 0x11);
}

TEST_F(Gf1Chip, DataPortTakesBytesAsWellAsWords) {
    select(4, 0x01);
    bus.out8(kBase + 0x104, 0x34);  // the low half alone writes nothing yet
    EXPECT_EQ(read16(4, 0x81), 0);
    select(4, 0x01);
    // The high byte commits together with the pending low byte, even though select was written in
    // between.
    bus.out8(kBase + 0x105, 0x12);
    EXPECT_EQ(read16(4, 0x81), 0x1234);
    select(4, 0x81);
    // Byte reads split the word, low byte at 0x104 and high byte at 0x105.
    EXPECT_EQ(bus.in8(kBase + 0x104), 0x34);
    EXPECT_EQ(bus.in8(kBase + 0x105), 0x12);
    // An 8-bit register takes the high byte of a word.
    write16(4, 0x0C, 0x0D00);
    EXPECT_EQ(read8(4, 0x8C), 0x0D);
}

TEST_F(Gf1Chip, WaveInterruptIsFlaggedAndAcknowledgedByReadingItsSource) {
    pokeBytes(0x700, std::vector<std::int8_t>(8, 1));
    // Mode 0x20 without the loop bit, at two samples a frame over a two-byte span, so two frames
    // carry the voice past its end.
    play(6, {.start = 0x700, .loopStart = 0x700, .end = 0x702, .frequency = 2048, .mode = 0x20});
    EXPECT_EQ(bus.in8(kBase + 6) & 0x20, 0);
    run(2);
    EXPECT_EQ(bus.in8(kBase + 6) & 0x20, 0x20);
    EXPECT_EQ(read8(0, 0x8F), 0x40 | 0x20 | 6);  // bit 7 clear: a wave interrupt of voice 6
    // Reading 0x8F acknowledged the interrupt: the status bit clears, and the next read has bits 6
    // and 7 set.
    EXPECT_EQ(bus.in8(kBase + 6) & 0x20, 0);
    EXPECT_EQ(read8(0, 0x8F) & 0xC0, 0xC0);
}

TEST(Gf1Fetch, WidestAndPlainFetchGiveTheSameFrames) {
    // Slow and fast voices (the widest fetch takes two ways by speed, and the fastest it reads
    // from one window spans the whole window), forwards and back, one running into the last
    // address, mixed in pieces of many lengths.
    std::vector<std::int8_t> noise(256);
    // A fixed seed makes both renders see the same bytes, taken from the top eight bits of each
    // state.
    std::uint32_t seed = 12345;
    for (auto& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::int8_t>(seed >> 24);
    }
    const ChipOnBus::Note notes[] = {
        {.start = 0x4'0000, .loopStart = 0x4'0010, .end = 0x4'00F0, .frequency = 600, .pan = 0},
        {.start = 0x4'0000,
         .loopStart = 0x4'0000,
         .end = 0x4'00F0,
         .frequency = 3000,
         .volume = 0xC800,
         .pan = 15},
        {.start = 0x4'0020, .loopStart = 0x4'0008, .end = 0x4'0040, .frequency = 700, .pan = 4, .mode = 0x18},
        {.start = 0x4'0080,
         .loopStart = 0x4'0010,
         .end = 0x4'00C0,
         .frequency = 4000,
         .pan = 11,
         .mode = 0x18},
        {.start = 0xF'FF80, .loopStart = 0xF'FF80, .end = 0xF'FFFF, .frequency = 900, .pan = 7, .mode = 0},
        {.start = 0xF'FF10,
         .loopStart = 0xF'FF00,
         .end = 0xF'FFFF,
         .frequency = 2500,
         .volume = 0xE000,
         .pan = 9},
        {.start = 0x4'0000,
         .loopStart = 0x4'0004,
         .end = 0x4'00F0,
         .frequency = 2047,
         .pan = 2,
         .mode = 0x18},
        {.start = 0x4'0010, .loopStart = 0x4'0000, .end = 0x4'00F0, .frequency = 2048, .pan = 13},
    };
    const auto render = [&](Gf1::Fetch fetch) {
        ChipOnBus rig(fetch);
        rig.initialise();
        rig.pokeBytes(0x4'0000, noise);
        // These 256 bytes end exactly at 0xFFFFF.
        rig.pokeBytes(0xF'FF00, noise);
        for (std::uint8_t v = 0; v < std::size(notes); ++v) rig.play(v, notes[v]);
        std::vector<std::int16_t> frames;
        for (int i = 0; i < 40; ++i) {
            // Each round renders 659 frames in uneven pieces, 26360 in all, so render calls start
            // and stop at many different points.
            for (const std::size_t piece : {31, 7, 256, 1, 64, 300}) {
                const auto out = rig.run(piece);
                frames.insert(frames.end(), out.begin(), out.end());
            }
        }
        return frames;
    };
    const auto widest = render(Gf1::Fetch::Fastest);
    EXPECT_EQ(widest, render(Gf1::Fetch::Plain));
    // An all-zero output would make the equality trivial.
    EXPECT_NE(std::count(widest.begin(), widest.end(), 0), static_cast<std::ptrdiff_t>(widest.size()));
}

}  // namespace
}  // namespace meghivo::test
