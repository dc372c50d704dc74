// Playback clock: the interrupt schedule of ticks and voice phases, the tick-rate
// arithmetic, and what start and stop do to the timer, the vector table and the card.
#include <gtest/gtest.h>

#include <algorithm>

#include "rig.h"

namespace playertest {
namespace {

class CountingHandler final : public machine::InterruptHandler {
public:
    void interrupt() override { ++calls; }
    int calls = 0;
};

// Which interrupts (1-based) carried a tick, and after which ones phase 5 had run.
struct Schedule {
    // Each list holds the 1-based numbers, within one `run` call, of the interrupts that matched.
    std::vector<int> ticks;
    std::vector<int> updates;
};

// Raises `interrupts` timer interrupts one by one and checks the phase counter after each.
// Numbering restarts at 1 on every call, so a second call counts from where the rig already is.
Schedule run(Rig& rig, int interrupts) {
    Schedule s;
    for (int i = 1; i <= interrupts; ++i) {
        rig.vectors.raise(machine::InterruptTable::kTimer);
        if (rig.player.clock.phaseCounter == 0) s.ticks.push_back(i);
        if (rig.player.clock.phaseCounter == 16) s.updates.push_back(i);  // 2^4 after four channels
    }
    return s;
}

TEST(Clock, FirstTickOnThe21stInterruptThenEvery20WithPhasesAt4And5) {
    Rig rig;
    PatternBytes patterns(4, 1);
    rig.load(patterns);
    rig.player.startPlayback();
    rig.recorder.clear();
    const Schedule s = run(rig, 20);
    EXPECT_TRUE(s.ticks.empty());
    // Before the first tick the handler only acknowledges: no card access at all.
    for (const auto& e : rig.recorder.events) EXPECT_EQ(e, "out 20=20");

    const Schedule later = run(rig, 200);
    // At 20 interrupts per tick, 200 interrupts hold ten ticks. Numbering restarts in this call,
    // so the 21st overall interrupt is number 1 here.
    const std::vector<int> expected{1, 21, 41, 61, 81, 101, 121, 141, 161, 181};
    EXPECT_EQ(later.ticks, expected);  // counted from interrupt 21
    for (std::size_t i = 0; i < later.ticks.size(); ++i) EXPECT_EQ(later.updates[i], later.ticks[i] + 5);
}

TEST(Clock, RampDownOnPhase4UpdateOnPhase5) {
    Rig rig;
    PatternBytes patterns(4, 1);
    rig.instruments[0] = makeInstrument(0x100, 1000);
    patterns.set(0, 0, 0, {428, 1, 0, 0});
    rig.load(patterns);
    rig.player.startPlayback();
    // After 21 interrupts the first tick has just run, so phases 1 to 6 below count from that
    // tick.
    run(rig, 21);
    std::vector<int> phaseOfCardWork;
    for (int phase = 1; phase <= 6; ++phase) {
        rig.recorder.clear();
        rig.vectors.raise(machine::InterruptTable::kTimer);
        // More than one event means the card was touched beyond the acknowledgement.
        if (rig.recorder.events.size() > 1) phaseOfCardWork.push_back(phase);
    }
    EXPECT_EQ(phaseOfCardWork, (std::vector<int>{4, 5}));
}

TEST(Clock, EveryInterruptAcknowledgesFirst) {
    Rig rig;
    PatternBytes patterns(4, 1);
    patterns.set(0, 0, 0, {428, 0, 0, 0});
    rig.load(patterns);
    rig.player.startPlayback();
    for (int i = 0; i < 30; ++i) {
        rig.recorder.clear();
        rig.vectors.raise(machine::InterruptTable::kTimer);
        ASSERT_FALSE(rig.recorder.events.empty());
        EXPECT_EQ(rig.recorder.events.front(), "out 20=20") << "interrupt " << i + 1;
    }
}

TEST(Clock, TempoEffectQuantisesToWholeTicksPerSecond) {
    struct Case {
        std::uint8_t tempo;
        std::uint32_t increment;
    };
    const Case cases[] = {
        {125, 214748364}, {126, 214748364}, {127, 214748364},  // all 50 per second
        {128, 219043332},                                      // 51
        {150, 257698037},                                      // 60
        {32, 51539607},                                        // 12
        {255, 438086664},                                      // 102
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << int(c.tempo));
        Rig rig;
        auto& ch = rig.player.channels[0];
        ch.effect = 0xF;
        ch.effectParam = c.tempo;
        rig.player.applyRowEffect(ch);
        EXPECT_EQ(rig.player.clock.tempoIncrement, c.increment) << "tempo " << int(c.tempo);
    }
}

TEST(Clock, At102TicksPerSecondBothPhasesFallBetweenTicks) {
    Rig rig;
    PatternBytes patterns(4, 1);
    rig.load(patterns);
    rig.player.startPlayback();
    // 102 ticks per second against 1000 interrupts per second is one tick every 9.8 interrupts, so
    // the gaps alternate between 9 and 10.
    rig.player.setTickRate(102);
    const Schedule s = run(rig, 3000);
    ASSERT_GT(s.ticks.size(), 290u);
    for (std::size_t i = 1; i < s.ticks.size(); ++i) {
        const int gap = s.ticks[i] - s.ticks[i - 1];
        EXPECT_TRUE(gap == 9 || gap == 10) << "gap " << gap;
        // The update phase must still fall 5 interrupts after each tick, even when the next tick
        // is only 9 interrupts away.
        EXPECT_TRUE(std::binary_search(s.updates.begin(), s.updates.end(), s.ticks[i - 1] + 5));
    }
}

TEST(Clock, StartAndStopSwapTheVectorReprogramTheTimerAndSilenceTheCard) {
    Rig rig;
    CountingHandler system;
    rig.vectors.setVector(machine::InterruptTable::kTimer, &system);
    PatternBytes patterns(4, 1);
    rig.load(patterns);
    rig.player.channels[1].volume = 40;
    rig.player.channels[1].frequency = 500;

    rig.recorder.clear();
    rig.player.startPlayback();
    EXPECT_EQ(rig.recorder.events,
              (std::vector<std::string>{"out 43=36", "out 40=A9", "out 40=04", "mix=01"}));
    EXPECT_EQ(rig.vectors.vector(machine::InterruptTable::kTimer), &rig.player);
    // Starting playback also clears every channel's volume and frequency.
    EXPECT_EQ(rig.player.channels[1].volume, 0);
    EXPECT_EQ(rig.player.channels[1].frequency, 0);

    // The system's handler still runs on every 55th interrupt.
    for (int i = 0; i < 55 * 3 + 10; ++i) rig.vectors.raise(machine::InterruptTable::kTimer);
    // 175 interrupts hold three multiples of 55, so the system's handler runs three times.
    EXPECT_EQ(system.calls, 3);

    rig.recorder.clear();
    rig.player.stopPlayback();
    EXPECT_EQ(rig.vectors.vector(machine::InterruptTable::kTimer), &system);
    // A zero divisor selects 65536, the standard rate. All 20 voices are then stopped from the
    // highest down to 0.
    std::vector<std::string> expected{"mix=03", "out 43=36", "out 40=00", "out 40=00"};
    for (int v = 19; v >= 0; --v) {
        const std::string p = "v" + std::to_string(v) + " ";
        expected.insert(expected.end(), {p + "sel", p + "r00=03", p + "r0D=03"});
    }
    EXPECT_EQ(rig.recorder.events, expected);
}

TEST(Clock, VectorAndTimerChangeOnlyWithInterruptsDisabled) {
    // Tracks how deep the disable/enable nesting goes, and takes a snapshot of the vector and the
    // event count at each enable.
    class Flag final : public machine::InterruptFlag {
    public:
        explicit Flag(Rig& r) : rig(r) {}
        void disable() override { ++depth; }
        void enable() override {
            --depth;
            vectorsSeen.push_back(rig.vectors.vector(machine::InterruptTable::kTimer));
            eventsAtEnable.push_back(rig.recorder.events.size());
        }
        Rig& rig;
        int depth = 0;
        std::vector<machine::InterruptHandler*> vectorsSeen;
        std::vector<std::size_t> eventsAtEnable;
    };
    Rig rig;
    Flag flag(rig);
    rig.vectors.setInterruptFlag(&flag);
    PatternBytes patterns(4, 1);
    rig.load(patterns);
    rig.recorder.clear();
    rig.player.startPlayback();
    rig.player.stopPlayback();
    // Zero means every disable had a matching enable.
    EXPECT_EQ(flag.depth, 0);
    ASSERT_EQ(flag.vectorsSeen.size(), 2u);
    EXPECT_EQ(flag.vectorsSeen[0], &rig.player);
    EXPECT_NE(flag.vectorsSeen[1], &rig.player);
    EXPECT_EQ(flag.eventsAtEnable[0], 4u);       // timer and mix control written inside
    EXPECT_EQ(flag.eventsAtEnable[1], 4u + 4u);  // voices are stopped after enabling
}

}  // namespace
}  // namespace playertest
