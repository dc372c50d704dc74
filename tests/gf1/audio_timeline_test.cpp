#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "gf1_fixture.h"
#include "machine/audio_timeline.h"
#include "machine/chips.h"
#include "machine/interrupts.h"

namespace meghivo::test {
namespace {

using machine::AudioSink;
using machine::AudioTimeline;
using machine::InterruptTable;
using machine::IntervalTimer;

constexpr std::uint64_t kPitHz = IntervalTimer::kInputClock_hz;

class Collect final : public AudioSink {
public:
    std::vector<std::int16_t> samples;
    std::uint32_t rate_hz = 0;
    void consume(std::span<const std::int16_t> s, std::uint32_t rate) override {
        samples.insert(samples.end(), s.begin(), s.end());
        rate_hz = rate;
    }
};

class Handler final : public machine::InterruptHandler {
public:
    std::function<void()> onInterrupt;
    void interrupt() override { onInterrupt(); }
};

// A PC with the timer at 1193 and a chip playing a voice whose pitch the interrupt changes,
// reading where the voice has got to. Of every four interrupts one leaves the chip alone and
// two only read the register left selected, one a word, the other a byte.
struct Rig : ChipOnBus {
    IntervalTimer pit;
    InterruptTable vectors;
    Handler handler;
    AudioTimeline timeline{pit, vectors, &chip};
    std::vector<std::uint64_t> interruptTimes_pit;
    std::vector<std::uint64_t> framesAtInterrupt;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;
    std::vector<std::uint16_t> loneReads;

    explicit Rig(bool withVoice = true) {
        pit.attach(bus);
        vectors.setVector(InterruptTable::kTimer, &handler);
        handler.onInterrupt = [this] {
            interruptTimes_pit.push_back(timeline.now_pit());
            framesAtInterrupt.push_back(timeline.framesRendered());
            if (!voiceOn) return;
            switch (interruptTimes_pit.size() % 4) {
            case 0: break;
            case 1:
                write16(0, 0x01, static_cast<std::uint16_t>(512 + 64 * (interruptTimes_pit.size() % 8)));
                positions.push_back(position(0));  // leaves the position's low word selected
                break;
            case 2: loneReads.push_back(bus.in16(kBase + 0x104)); break;
            default: loneReads.push_back(bus.in8(kBase + 0x105)); break;
            }
        };
        initialise();
        if (withVoice) {
            std::vector<std::int8_t> ramp;
            for (int i = 0; i <= 200; ++i) ramp.push_back(static_cast<std::int8_t>(i - 100));
            pokeBytes(0x4000, ramp);
            play(0, {.start = 0x4000, .loopStart = 0x4000, .end = 0x4000 + 200, .pan = 3});
            voiceOn = true;
        }
        programTimer(1193);
    }
    void programTimer(std::uint16_t divisor) {
        bus.out8(IntervalTimer::kMode, 0x36);
        bus.out8(IntervalTimer::kChannel0, static_cast<std::uint8_t>(divisor & 0xFF));
        bus.out8(IntervalTimer::kChannel0, static_cast<std::uint8_t>(divisor >> 8));
    }
    bool voiceOn = false;
};

// Frames due strictly before PIT time t at a fixed voice count, from frame 0 at time 0.
std::uint64_t framesBefore(std::uint64_t t_pit, unsigned voices) {
    const std::uint64_t period = kPitHz * voices;  // in 1/617400 PIT periods
    return (t_pit * 617400 + period - 1) / period;
}

TEST(AudioTimeline, InterruptsFallAtExactPitTimesWithTheFramesDueBetweenThem) {
    Rig rig;
    rig.timeline.advanceTo(kPitHz, nullptr);  // one second
    ASSERT_EQ(rig.interruptTimes_pit.size(), kPitHz / 1193);
    for (std::size_t k = 0; k < rig.interruptTimes_pit.size(); ++k) {
        const std::uint64_t t = 1193 * (k + 1);
        ASSERT_EQ(rig.interruptTimes_pit[k], t);
        ASSERT_EQ(rig.framesAtInterrupt[k], framesBefore(t, 20)) << "interrupt " << k;
    }
    EXPECT_EQ(rig.timeline.framesRendered(), framesBefore(kPitHz, 20));
    EXPECT_EQ(rig.timeline.framesRendered(), 30870u);
}

TEST(AudioTimeline, ReprogrammedDivisorSetsTheNextInterrupt) {
    Rig rig(false);
    // In a handler: the next interrupt comes one new divisor after this one.
    rig.handler.onInterrupt = [&rig] {
        rig.interruptTimes_pit.push_back(rig.timeline.now_pit());
        if (rig.interruptTimes_pit.size() == 3) rig.programTimer(2386);
    };
    rig.timeline.advanceTo(3 * 1193 + 2 * 2386, nullptr);
    EXPECT_EQ(rig.interruptTimes_pit, (std::vector<std::uint64_t>{1193, 2386, 3579, 5965, 8351}));
    // In the foreground between interrupts: counted from the time the timeline has reached.
    rig.timeline.advanceTo(9000, nullptr);
    rig.programTimer(100);
    rig.timeline.advanceTo(9250, nullptr);
    EXPECT_EQ(std::vector<std::uint64_t>(rig.interruptTimes_pit.begin() + 5, rig.interruptTimes_pit.end()),
              (std::vector<std::uint64_t>{9100, 9200}));
}

TEST(AudioTimeline, VoiceCountChangeContinuesFromTheCurrentFrame) {
    Rig rig(false);
    rig.handler.onInterrupt = [&rig] {
        rig.framesAtInterrupt.push_back(rig.timeline.framesRendered());
        if (rig.framesAtInterrupt.size() == 10) rig.write8(0, 0x0E, 0xCD);  // 14 voices
    };
    // The sink's blocks: each at the rate its frames were made at, all of them by the return.
    struct Blocks final : AudioSink {
        std::map<std::uint32_t, std::uint64_t> framesAt;
        void consume(std::span<const std::int16_t> s, std::uint32_t rate) override {
            framesAt[rate] += s.size() / 2;
        }
    } sink;
    rig.timeline.advanceTo(300 * 1193, &sink);
    ASSERT_EQ(rig.framesAtInterrupt.size(), 300u);
    EXPECT_EQ(rig.framesAtInterrupt[9], framesBefore(10 * 1193, 20));
    // 100 interrupts at 44,100 Hz: 4409.6 frames.
    const auto frames = rig.framesAtInterrupt[299] - rig.framesAtInterrupt[199];
    EXPECT_TRUE(frames == 4409 || frames == 4410) << frames;
    EXPECT_EQ(sink.framesAt[30870], rig.framesAtInterrupt[9]);
    EXPECT_EQ(sink.framesAt[44100], rig.timeline.framesRendered() - rig.framesAtInterrupt[9]);
}

TEST(AudioTimeline, PullingFramesAndAdvancingTimeGiveTheSameBytes) {
    Rig a;
    Collect outA;
    for (std::uint64_t t = 0; t < kPitHz / 2; t += 997) a.timeline.advanceTo(t, &outA);
    Rig b;
    Collect outB;
    while (b.timeline.framesRendered() < a.timeline.framesRendered()) {
        const auto left = a.timeline.framesRendered() - b.timeline.framesRendered();
        b.timeline.produceFrames(std::min<std::uint64_t>(left, 333), &outB);
    }
    Rig c;  // the same run again
    Collect outC;
    for (std::uint64_t t = 0; t < kPitHz / 2; t += 997) c.timeline.advanceTo(t, &outC);

    EXPECT_EQ(outA.rate_hz, 30870u);
    ASSERT_EQ(outA.samples.size(), 2 * a.timeline.framesRendered());
    EXPECT_EQ(outA.samples, outB.samples);
    EXPECT_EQ(outA.samples, outC.samples);
    EXPECT_EQ(a.interruptTimes_pit,
              std::vector<std::uint64_t>(b.interruptTimes_pit.begin(),
                                         b.interruptTimes_pit.begin() + a.interruptTimes_pit.size()));
    // A handler reads the chip where it is at the interrupt, however far the frames got, and
    // whether or not it writes first.
    ASSERT_LE(a.positions.size(), b.positions.size());
    EXPECT_TRUE(std::equal(a.positions.begin(), a.positions.end(), b.positions.begin()));
    ASSERT_LE(a.loneReads.size(), b.loneReads.size());
    EXPECT_TRUE(std::equal(a.loneReads.begin(), a.loneReads.end(), b.loneReads.begin()));
    bool sounding = false;
    for (const auto s : outA.samples) sounding = sounding || s != 0;
    EXPECT_TRUE(sounding);
}

TEST(AudioTimeline, WithoutAChipInterruptsStillFireAndTheSinkGetsNothing) {
    IntervalTimer pit;
    InterruptTable vectors;
    Handler handler;
    int count = 0;
    handler.onInterrupt = [&count] { ++count; };
    vectors.setVector(InterruptTable::kTimer, &handler);
    AudioTimeline timeline(pit, vectors, nullptr);
    Collect sink;
    timeline.advanceTo(65536 * 10, &sink);  // the timer's standard rate
    EXPECT_EQ(count, 10);
    timeline.produceFrames(44100, &sink);  // one second of a silent device
    EXPECT_EQ(count, 10 + 18);
    EXPECT_TRUE(sink.samples.empty());
}

}  // namespace
}  // namespace meghivo::test
