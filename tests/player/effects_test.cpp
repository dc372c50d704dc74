// Effects: each effect's row tick and later ticks, one row at speed 6, watched tick by tick.
#include <gtest/gtest.h>

#include "rig.h"

namespace playertest {
namespace {

using modfixtures::Cell;
using namespace meghivo::player::effect;

// Selects which channel value `play` records after each tick.
enum class Watch { Volume, Period, Pitch, Trigger, Speed };

struct EffectCase {
    const char* name;
    Cell cell;
    std::uint16_t period;  // the channel's state before the row
    std::uint16_t volume;
    std::uint16_t finetune;
    Watch watch;
    // Six values: the row tick, then ticks 1 to 5 of the same row.
    std::vector<int> expected;  // row tick, then ticks 1..5; Pitch: the period whose frequency sounds
};

// Runs the row holding the cell on channel 0 and records the watched value on each tick.
std::vector<int> play(const EffectCase& c, Rig& rig) {
    PatternBytes patterns(4, 1);
    patterns.set(0, 0, 0, c.cell);
    // Instrument 1 has default volume 50, which the "instrument volume then A" case relies on.
    rig.instruments[0] = makeInstrument(0x1000, 8000, 50, c.finetune);
    rig.load(patterns);
    auto& ch = rig.player.channels[0];
    ch.finetune = c.finetune;
    // The channel starts already sounding at `c.period`, so row ticks without a note show this
    // prior state.
    ch.period = ch.notePeriod = c.period;
    ch.frequency = rig.freq(c.period);
    ch.volume = c.volume;
    std::vector<int> seen;
    for (int t = 0; t < 6; ++t) {
        rig.player.playerTick();
        switch (c.watch) {
        case Watch::Volume: seen.push_back(ch.volume); break;
        case Watch::Period: seen.push_back(ch.period); break;
        case Watch::Trigger: seen.push_back(static_cast<int>(ch.trigger)); break;
        // The value packs speed and counter as speed*100 + counter, so speed 3 with counter 2
        // reads 302.
        case Watch::Speed: seen.push_back(rig.song.speed * 100 + rig.song.tickCounter); break;
        case Watch::Pitch: seen.push_back(ch.frequency); break;
        }
        // Without this call, the next `playerTick` would still see this tick's trigger.
        rig.player.updateVoices();  // consumes this tick's trigger
    }
    return seen;
}

TEST(Effects, RowAndTickBehaviour) {
    const EffectCase cases[] = {
        // Volume.
        {"C40", {0, 0, kSetVolume, 0x40}, 428, 10, 0, Watch::Volume, {63, 63, 63, 63, 63, 63}},
        {"CFF", {0, 0, kSetVolume, 0xFF}, 428, 10, 0, Watch::Volume, {63, 63, 63, 63, 63, 63}},
        {"C20", {0, 0, kSetVolume, 0x20}, 428, 10, 0, Watch::Volume, {32, 32, 32, 32, 32, 32}},
        {"EAF at 60", {0, 0, kExtended, 0xAF}, 428, 60, 0, Watch::Volume, {63, 63, 63, 63, 63, 63}},
        {"EBF at 3", {0, 0, kExtended, 0xBF}, 428, 3, 0, Watch::Volume, {0, 0, 0, 0, 0, 0}},
        {"A0F at 5", {0, 0, kVolumeSlide, 0x0F}, 428, 5, 0, Watch::Volume, {5, 0, 0, 0, 0, 0}},
        {"A1F: up wins", {0, 0, kVolumeSlide, 0x1F}, 428, 10, 0, Watch::Volume, {10, 11, 12, 13, 14, 15}},
        {"A02", {0, 0, kVolumeSlide, 0x02}, 428, 10, 0, Watch::Volume, {10, 8, 6, 4, 2, 0}},
        {"5F3: both nibbles count",
         {0, 0, kTonePortamentoVolumeSlide, 0xF3},
         428,
         10,
         0,
         Watch::Volume,
         {10, 22, 34, 46, 58, 63}},
        {"6F3", {0, 0, kVibratoVolumeSlide, 0xF3}, 428, 10, 0, Watch::Volume, {10, 22, 34, 46, 58, 63}},
        {"53F", {0, 0, kTonePortamentoVolumeSlide, 0x3F}, 428, 30, 0, Watch::Volume, {30, 18, 6, 0, 0, 0}},
        {"instrument volume then A",
         {0, 1, kVolumeSlide, 0x20},
         428,
         10,
         0,
         Watch::Volume,
         {50, 52, 54, 56, 58, 60}},
        // Slides.
        {"10A stops at the row minimum",
         {0, 0, kPortamentoUp, 0x0A},
         120,
         40,
         0,
         Watch::Period,
         {120, 113, 113, 113, 113, 113}},
        {"1FF from a low period",
         {0, 0, kPortamentoUp, 0xFF},
         200,
         40,
         7,
         Watch::Period,
         {200, 108, 108, 108, 108, 108}},
        {"210", {0, 0, kPortamentoDown, 0x10}, 800, 40, 0, Watch::Period, {800, 816, 832, 848, 856, 856}},
        {"E2F from 900 at -8",
         {0, 0, kExtended, 0x2F},
         900,
         40,
         8,
         Watch::Period,
         {907, 907, 907, 907, 907, 907}},
        {"E1F stops at the row minimum",
         {0, 0, kExtended, 0x1F},
         120,
         40,
         0,
         Watch::Pitch,
         {113, 113, 113, 113, 113, 113}},
        {"E13", {0, 0, kExtended, 0x13}, 428, 40, 0, Watch::Period, {425, 425, 425, 425, 425, 425}},
        {"305 slides to the note",
         {214, 0, kTonePortamento, 0x05},
         230,
         40,
         0,
         Watch::Period,
         {230, 225, 220, 215, 214, 214}},
        {"305 slides up too",
         {214, 0, kTonePortamento, 0x05},
         200,
         40,
         0,
         Watch::Pitch,
         {200, 205, 210, 214, 214, 214}},
        {"300 without a speed stays",
         {214, 0, kTonePortamento, 0x00},
         230,
         40,
         0,
         Watch::Period,
         {230, 230, 230, 230, 230, 230}},
        // Arpeggio: the row tick keeps the sounding pitch, then base+x, base+y, base.
        {"037 on C-3", {0, 0, kArpeggio, 0x37}, 214, 40, 0, Watch::Pitch, {214, 180, 143, 214, 180, 143}},
        {"0F0 on A-3 caps at B-3",
         {0, 0, kArpeggio, 0xF0},
         127,
         40,
         0,
         Watch::Pitch,
         {127, 113, 127, 127, 113, 127}},
        {"047 beyond the index table",
         {0, 0, kArpeggio, 0x47},
         900,
         40,
         8,
         Watch::Pitch,
         {900, 720, 604, 907, 720, 604}},
        {"arpeggio with a note",
         {428, 0, kArpeggio, 0x0C},
         214,
         40,
         0,
         Watch::Pitch,
         {428, 428, 214, 428, 428, 214}},
        // Vibrato: the position moves by 4 * 8 before each use; depth 15 swings by up to 29.
        {"48F", {0, 0, kVibrato, 0x8F}, 428, 40, 0, Watch::Pitch, {428, 407, 399, 407, 428, 449}},
        {"vibrato below zero wraps to the row maximum",
         {0, 0, kVibrato, 0x8F},
         10,
         40,
         0,
         Watch::Pitch,
         {10, 856, 856, 856, 113, 113}},
        // Note triggers: retrigger, cut, delay.
        {"E93 fires on tick 3 only", {0, 0, kExtended, 0x93}, 428, 40, 0, Watch::Trigger, {0, 0, 0, 2, 0, 0}},
        {"E92 fires on ticks 2 and 4",
         {0, 0, kExtended, 0x92},
         428,
         40,
         0,
         Watch::Trigger,
         {0, 0, 2, 0, 2, 0}},
        {"E90 never fires", {0, 0, kExtended, 0x90}, 428, 40, 0, Watch::Trigger, {0, 0, 0, 0, 0, 0}},
        {"EC2 cuts on tick 2", {0, 0, kExtended, 0xC2}, 428, 40, 0, Watch::Pitch, {428, 428, 0, 0, 0, 0}},
        {"EC0 never cuts", {0, 0, kExtended, 0xC0}, 428, 40, 0, Watch::Pitch, {428, 428, 428, 428, 428, 428}},
        {"ED2 starts the note on tick 2",
         {214, 0, kExtended, 0xD2},
         428,
         40,
         0,
         Watch::Trigger,
         {0, 0, 2, 0, 0, 0}},
        {"ED2 pitch", {214, 0, kExtended, 0xD2}, 428, 40, 0, Watch::Pitch, {428, 428, 214, 214, 214, 214}},
        {"ED7 at speed 6 never plays",
         {214, 0, kExtended, 0xD7},
         428,
         40,
         0,
         Watch::Pitch,
         {428, 428, 428, 428, 428, 428}},
        // Ignored effects.
        {"7xy", {0, 0, kTremolo, 0x88}, 428, 40, 0, Watch::Volume, {40, 40, 40, 40, 40, 40}},
        {"E6x", {0, 0, kExtended, 0x63}, 428, 40, 0, Watch::Period, {428, 428, 428, 428, 428, 428}},
        // Speed: F01 makes every tick a row tick.
        {"F00", {0, 0, kSetSpeed, 0x00}, 428, 40, 0, Watch::Speed, {606, 605, 604, 603, 602, 601}},
        {"F03", {0, 0, kSetSpeed, 0x03}, 428, 40, 0, Watch::Speed, {303, 302, 301, 303, 302, 301}},
        {"F01", {0, 0, kSetSpeed, 0x01}, 428, 40, 0, Watch::Speed, {101, 101, 101, 101, 101, 101}},
        {"F1F", {0, 0, kSetSpeed, 0x1F}, 428, 40, 0, Watch::Speed, {3131, 3130, 3129, 3128, 3127, 3126}},
    };
    for (const EffectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<int> expected = c.expected;
        // Pitch cases list periods; converting them through the rig's frequency table lets the
        // test compare frequencies.
        if (c.watch == Watch::Pitch)
            for (int& p : expected) p = rig.freq(static_cast<std::uint16_t>(p));
        EXPECT_EQ(play(c, rig), expected) << c.name;
    }
}

TEST(Effects, SlideAndVibratoMemories) {
    Rig rig;
    PatternBytes patterns(4, 1);
    patterns.set(0, 0, 0, {0, 0, kTonePortamento, 0x05}).set(0, 1, 0, {0, 0, kTonePortamento, 0x00});
    patterns.set(0, 0, 1, {0, 0, kVibrato, 0x37})
        .set(0, 1, 1, {0, 0, kVibrato, 0xF0})
        .set(0, 2, 1, {0, 0, kVibrato, 0x00});
    patterns.set(0, 3, 1, {0, 0, kVibrato, 0x02});
    rig.load(patterns);
    // At speed 1 every `playerTick` is a row tick, so each call reads the next row.
    rig.song.speed = 1;
    auto& porta = rig.player.channels[0];
    auto& vib = rig.player.channels[1];
    rig.player.playerTick();
    EXPECT_EQ(vib.effectParam, 0x37);
    rig.player.playerTick();
    EXPECT_EQ(porta.effectParam, 5);   // 300 after 305 slides by 5
    // The new speed nibble F replaces 3, while the zero depth nibble keeps the earlier 7.
    EXPECT_EQ(vib.effectParam, 0xF7);  // 4F0: new speed, remembered depth
    rig.player.playerTick();
    EXPECT_EQ(vib.effectParam, 0xF7);  // 400: both remembered
    rig.player.playerTick();
    EXPECT_EQ(vib.effectParam, 0xF2);
}

TEST(Effects, SampleOffsetStaysInsideTheSample) {
    struct Case {
        std::uint8_t param;
        std::uint16_t length;
        std::uint16_t offset;
    };
    const Case cases[] = {
        {0x12, 8000, 0x1200}, {0x20, 8000, 7999}, {0x20, 0x2000, 0x1FFF}, {0x00, 8000, 0}, {0x05, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "param " << int(c.param) << ", length " << c.length);
        Rig rig;
        rig.instruments[0] = makeInstrument(0x1000, c.length);
        PatternBytes patterns(4, 1);
        patterns.set(0, 0, 0, {428, 1, kSampleOffset, c.param});
        rig.load(patterns);
        rig.player.playerTick();
        EXPECT_EQ(rig.player.channels[0].sampleOffset, c.offset) << std::hex << int(c.param);
    }
}

}  // namespace
}  // namespace playertest
