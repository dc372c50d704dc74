// Voice output: the register traffic of phases 4 and 5 on a recording bus.
#include <gtest/gtest.h>

#include <algorithm>

#include "rig.h"

namespace playertest {
namespace {

using player::Player;
using player::TriggerKind;
using Events = std::vector<std::string>;

// Address A as the position/loop register pair holds it.
std::string addressPair(int highRegister, std::uint32_t a) {
    // The high register gets address bits 7 to 19 and the low one gets bits 0 to 6 moved to the
    // top: 0x12345 gives r0A=0246 r0B=8A00.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "r%02X=%04X r%02X=%04X", highRegister, (a >> 7) & 0x1FFF,
                  highRegister + 1, (a & 0x7F) << 9);
    return buffer;
}

// Splits "rXX=.. rYY=.." into separate events.
Events split(std::initializer_list<std::string> parts) {
    // A string without spaces passes through as one event.
    Events out;
    for (const auto& p : parts) {
        std::size_t start = 0;
        while (start < p.size()) {
            const std::size_t end = p.find(' ', start);
            out.push_back(p.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return out;
}

TEST(VoiceOutput, VolumeWordRoundsToNearestAndStaysInTheTable) {
    EXPECT_EQ(Player::volumeWord(63, 64), 0xDF80);
    EXPECT_EQ(Player::volumeWord(40, 64), 0xD550);
    EXPECT_EQ(Player::volumeWord(1, 32), 0x98D0);  // 0.5 rounds up
    EXPECT_EQ(Player::volumeWord(1, 31), 0x4E20);
    EXPECT_EQ(Player::volumeWord(63, 0), 0x4E20);
    EXPECT_EQ(Player::volumeWord(63, 48), card::kVolumeTable[47]);
}

TEST(VoiceOutput, SteadyChannelGetsVolumeAndFrequencyEveryTick) {
    Rig rig;
    auto& ch = rig.player.channels[2];
    ch.volume = ch.rampFromVolume = 40;
    ch.frequency = 276;
    // With no trigger and no volume change, ramping writes nothing; the update writes volume 40 at
    // master 64 (D550) and frequency 276 (0x0114).
    rig.player.rampDownVoices();
    EXPECT_TRUE(rig.recorder.voice(2).empty());
    rig.player.updateVoices();
    EXPECT_EQ(rig.recorder.voice(2), split({"r0D=03 r09=D550 r01=0114"}));
}

// The ramp-down ramps the old voice from 63 to the quietest word and clears rampFromVolume. The
// update then writes the start position, writes the end and loop addresses only when the voice's
// loop belongs to another instrument, ramps up to 40 and starts the voice in voiceMode 8.
TEST(VoiceOutput, RestartRampsDownThenMovesRampsUpAndStarts) {
    for (bool sameInstrument : {false, true}) {
        Rig rig;
        auto& ch = rig.player.channels[1];
        ch.trigger = TriggerKind::Restart;
        ch.instrument = 3;
        ch.previousInstrument = sameInstrument ? 3 : 2;
        ch.loopInstrument = ch.previousInstrument;  // the loop the voice already has
        ch.sampleStart = 0x12345;
        ch.sampleEnd = 0x0F00;
        ch.loopStart = 0x0100;
        ch.voiceMode = 8;
        ch.rampFromVolume = 63;
        ch.volume = 40;
        ch.frequency = 552;
        rig.player.rampDownVoices();
        EXPECT_EQ(ch.rampFromVolume, 0);
        Events expected = split({"r0D=03 r07=4E20 r08=DF80 r0D=40"});
        EXPECT_EQ(rig.recorder.voice(1), expected);
        rig.recorder.clear();
        rig.player.updateVoices();
        expected = split({"r00=03 delay", addressPair(0x0A, 0x12345), "delay"});
        // The end goes to 04/05 at sampleStart + sampleEnd and the loop goes to 02/03 at
        // sampleStart + loopStart.
        if (!sameInstrument)
            for (const auto& e :
                 split({addressPair(0x04, 0x12345 + 0x0F00), addressPair(0x02, 0x12345 + 0x0100), "r00=03"}))
                expected.push_back(e);
        for (const auto& e : split({"r0D=03 r07=4E20 r08=D550 r0D=00 r01=0228", "r00=08 delay"}))
            expected.push_back(e);
        EXPECT_EQ(rig.recorder.voice(1), expected) << (sameInstrument ? "same" : "new") << " instrument";
        EXPECT_EQ(ch.trigger, TriggerKind::Idle);
    }
}

// A restart or an effect 9 starts at sampleOffset. An instrument change alone keeps the old
// voice's running offset in the new sample, clamped to sampleEnd - 1 (5000 in a 3000-byte sample
// gives 2999), and with no earlier instrument it starts at that last byte.
TEST(VoiceOutput, PositionsOfMovedVoices) {
    struct Case {
        const char* name;
        TriggerKind trigger;
        std::uint16_t previousInstrument;
        std::uint16_t sampleOffset;     // set by the row's effect 9
        std::uint32_t runningPosition;  // where the old voice stands when phase 5 reads it
        std::uint16_t sampleEnd;
        std::uint16_t expectedOffset;
    };
    // Instrument 1 starts at 0x20000, instrument 2 (the new one) at 0x30000 + 0x10 = 0x30010.
    const Case cases[] = {
        {"restart at offset 0x1200", TriggerKind::Restart, 2, 0x1200, 0, 0x4000, 0x1200},
        {"new sample at the running offset", TriggerKind::InstrumentOnly, 1, 0, 0x20000 + 5000, 0x4000, 5000},
        {"new sample shorter than the offset", TriggerKind::InstrumentOnly, 1, 0, 0x20000 + 5000, 3000, 2999},
        {"an effect 9 offset wins", TriggerKind::InstrumentOnly, 1, 0x0300, 0x20000 + 5000, 0x4000, 0x0300},
        {"no sample before: at its end", TriggerKind::InstrumentOnly, 0, 0, 0x20000 + 5000, 3000, 2999},
        {"effect 9 alone jumps", TriggerKind::Idle, 2, 0x0800, 0, 0x4000, 0x0800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Instrument 1 starts at 0x20000, so a running position of 0x20000 + 5000 is offset 5000.
        rig.instruments[0] = makeInstrument(0x20000, 0x8000);
        rig.instruments[1] = makeInstrument(0x30010, c.sampleEnd);
        rig.load(PatternBytes(4, 1));
        rig.chip.setPosition(0, c.runningPosition);
        auto& ch = rig.player.channels[0];
        ch.trigger = c.trigger;
        ch.instrument = 2;
        ch.previousInstrument = c.previousInstrument;
        ch.sampleStart = 0x30010;
        ch.sampleEnd = c.sampleEnd;
        ch.sampleOffset = c.sampleOffset;
        rig.player.rampDownVoices();
        EXPECT_FALSE(rig.recorder.voice(0).empty()) << c.name << ": moved voices ramp down first";
        rig.recorder.clear();
        rig.player.updateVoices();
        const Events position = split({addressPair(0x0A, 0x30010 + c.expectedOffset)});
        const Events events = rig.recorder.voice(0);
        EXPECT_NE(std::search(events.begin(), events.end(), position.begin(), position.end()), events.end())
            << c.name << " expected " << position[0] << " " << position[1];
        // The offset is used once and then cleared.
        EXPECT_EQ(ch.sampleOffset, 0) << c.name;
    }
}

// Without a restart the old position is read back (8A, 8B) and the voice is moved in place, with
// no ramp and no r00=03 before it.
TEST(VoiceOutput, InstrumentTakeOverTraffic) {
    Rig rig;
    rig.instruments[0] = makeInstrument(0x20000, 0x8000);
    rig.load(PatternBytes(4, 1));
    rig.chip.setPosition(3, 0x20000 + 5000);
    auto& ch = rig.player.channels[3];
    ch.trigger = TriggerKind::InstrumentOnly;
    ch.instrument = 2;
    ch.previousInstrument = 1;
    ch.sampleStart = 0x30000;
    ch.sampleEnd = 0x6000;
    ch.loopStart = 0x1000;
    ch.voiceMode = 8;
    ch.volume = ch.rampFromVolume = 40;
    ch.frequency = 276;
    rig.player.updateVoices();
    EXPECT_EQ(rig.recorder.voice(3),
              split({"r8A? r8B?", addressPair(0x0A, 0x30000 + 5000), "delay", addressPair(0x04, 0x36000),
                     addressPair(0x02, 0x31000), "r00=08 delay r0D=03 r09=D550 r01=0114"}));
}

// A step whose words share the high byte is written directly (D550 to D5C0); otherwise the card
// ramps between the two words, lower in r07 and higher in r08, with r0D at 00 going up and 40
// going down. Master 0 maps both volumes to 4E20.
TEST(VoiceOutput, VolumeChangesDirectOrRamped) {
    struct Case {
        const char* name;
        std::uint16_t from, to, master;
        Events expected;
    };
    const Case cases[] = {
        {"40 to 41 shares the high byte", 40, 41, 64, split({"r0D=03 r09=D5C0 r01=0114"})},
        {"10 to 11 ramps up", 10, 11, 64, split({"r0D=03 r07=BB50 r08=BD90 r0D=00 r01=0114"})},
        {"11 to 10 ramps down", 11, 10, 64, split({"r0D=03 r07=BB50 r08=BD90 r0D=40 r01=0114"})},
        {"master 0 sets the quietest at once", 10, 63, 0, split({"r0D=03 r09=4E20 r01=0114"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.song.masterVolume = c.master;
        for (auto& ch : rig.player.channels) {
            ch.rampFromVolume = c.from;
            ch.volume = c.to;
            ch.frequency = 276;
        }
        rig.player.updateVoices();
        for (int v = 0; v < 4; ++v) EXPECT_EQ(rig.recorder.voice(v), c.expected) << c.name << " voice " << v;
    }
}

TEST(VoiceOutput, UpdateLeavesThePhaseCounterPastBothPhases) {
    for (auto [channels, counter] : {std::pair{4, 16}, {6, 64}, {8, 256}}) {
        Rig rig(channels);
        rig.player.updateVoices();
        // The expected counters are 2 to the power of the channel count: 4 channels give 16 and 8
        // give 256.
        EXPECT_EQ(rig.player.clock.phaseCounter, counter);
        // Only the module's voices are touched.
        for (const auto& e : rig.recorder.events) EXPECT_LT(e[1] - '0', channels) << e;
    }
}

}  // namespace
}  // namespace playertest
