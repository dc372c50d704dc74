// Minutes of music in virtual time: the timer interrupt keeps to PIT time, the player ticks
// exactly when the tempo accumulator carries (tempo changes included), the system's handler
// gets every 55th interrupt, and the chip delivers exactly the frames due.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "card/module_loader.h"
#include "host/music_box.h"
#include "card/ultrasound.h"
#include "data/embedded.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "module_builder.h"
#include "player/player.h"

namespace {

using namespace meghivo;
namespace fs = std::filesystem;

constexpr std::uint64_t kDivisor = player::Player::kTimerDivisor;
constexpr std::uint64_t kPit_hz = machine::IntervalTimer::kInputClock_hz;

class CountingSink final : public machine::AudioSink {
public:
    void consume(std::span<const std::int16_t> interleaved, std::uint32_t rate_hz) override {
        frames += interleaved.size() / 2;
        rates.insert(rate_hz);
        for (const std::int16_t s : interleaved) loud = loud || s > 1000 || s < -1000;
    }
    std::uint64_t frames = 0;
    std::set<std::uint32_t> rates;
    bool loud = false;
};

// The system's own timer handler: the player passes every 55th interrupt on to it.
class TimeOfDay final : public machine::InterruptHandler {
public:
    void interrupt() override { ++calls; }
    std::uint64_t calls = 0;
};

// Sits in front of the player's handler and keeps its own books: the increment each
// interrupt adds, summed without wrapping, and the ticks seen from outside the accumulator
// (a tick leaves the phase counter at 0, which no other interrupt does).
class TickWatch final : public machine::InterruptHandler {
public:
    explicit TickWatch(player::Player& p) : player_(p) {}
    void interrupt() override {
        ++interrupts;
        incrementSum += player_.clock.tempoIncrement;
        increments.insert(player_.clock.tempoIncrement);
        player_.timerInterrupt();
        if (player_.clock.phaseCounter == 0) ++ticks;
    }
    std::uint64_t interrupts = 0;
    std::uint64_t ticks = 0;
    unsigned __int128 incrementSum = 0;
    std::set<std::uint32_t> increments;

private:
    player::Player& player_;
};

struct Soak {
    std::uint64_t interrupts, ticks, expectedTicks, chained, frames, expectedFrames;
    std::set<std::uint32_t> increments;
    std::set<std::uint16_t> orderPositions;
    std::set<std::uint32_t> rates;
    bool loud;
};

// Plays the module that ends `path` for `seconds` of PIT time, checking the books every second.
Soak soak(const std::string& path, std::uint32_t distance, int seconds) {
    host::MusicBox box(path);
    auto& pc = box.pc;
    auto& player = box.music.player;
    EXPECT_EQ(box.start(path, distance), player::Music::Start::Ready);

    TimeOfDay timeOfDay;
    pc.vectors.setVector(machine::InterruptTable::kTimer, &timeOfDay);
    box.music.startPlayback();
    EXPECT_EQ(pc.vectors.vector(machine::InterruptTable::kTimer), &player);
    TickWatch watch(player);
    pc.vectors.setVector(machine::InterruptTable::kTimer, &watch);

    auto& timeline = box.timeline;
    CountingSink sink;
    Soak s{};
    const std::uint64_t framePeriod = kPit_hz * pc.gf1->activeVoices();  // in 1/617,400 PIT periods
    for (int second = 1; second <= seconds; ++second) {
        const std::uint64_t t_pit = static_cast<std::uint64_t>(second) * kPit_hz;
        timeline.advanceTo(t_pit, &sink);
        s.orderPositions.insert(box.music.song.orderPosition);
        s.interrupts = watch.interrupts;
        s.ticks = watch.ticks;
        s.expectedTicks = static_cast<std::uint64_t>(watch.incrementSum >> 32);
        s.chained = timeOfDay.calls;
        s.frames = sink.frames;
        s.expectedFrames = (t_pit * machine::Gf1::kVoiceSlotRate_hz + framePeriod - 1) / framePeriod;
        // Stop at the first second that goes wrong: the caller reports the figures.
        if (timeline.interruptCount() != t_pit / kDivisor || s.interrupts != t_pit / kDivisor ||
            s.ticks != s.expectedTicks || s.chained != s.interrupts / player::Player::kChainPeriod ||
            s.frames != s.expectedFrames) {
            ADD_FAILURE() << "books disagree after " << second << " s";
            break;
        }
    }
    box.music.shutDown();
    s.increments = watch.increments;
    s.rates = sink.rates;
    s.loud = sink.loud;
    return s;
}

std::uint32_t increment(std::uint64_t ticksPerSecond) {
    return static_cast<std::uint32_t>((ticksPerSecond << 32) / 1000);
}

TEST(Soak, TenMinutesOfTheEmbeddedModuleKeepTheBooks) {
    constexpr int kSeconds = 600;
    const Soak s = soak(MEGHIVO_BINARY_DIR "/meghivo", data::kEmbeddedModuleSize, kSeconds);
    const std::uint64_t t_pit = kSeconds * kPit_hz;
    EXPECT_EQ(s.interrupts, t_pit / kDivisor) << "interrupts drift from PIT time";
    EXPECT_EQ(s.ticks, s.expectedTicks) << "ticks are not the accumulator's carries";
    EXPECT_EQ(s.chained, s.interrupts / 55);
    EXPECT_EQ(s.frames, s.expectedFrames);
    EXPECT_EQ(s.rates, (std::set<std::uint32_t>{30870}));  // 20 active voices
    // The tick rate stays within the tempo effect's range, and the song goes round.
    for (const std::uint32_t i : s.increments) {
        EXPECT_GE(i, increment(12));
        EXPECT_LE(i, increment(102));
    }
    EXPECT_GT(s.orderPositions.size(), 1u);
    EXPECT_TRUE(s.loud) << "the music should be heard";
}

// Every tempo the effect can reach in turn, the slowest and fastest among them.
modfixtures::Module tempoChanges() {
    modfixtures::Module m;
    modfixtures::Instrument tone;
    tone.data = modfixtures::squareWave(2000, 40, 60);
    tone.loopStart = 0;
    tone.loopLength = 1000;
    m.instruments.push_back(tone);
    auto& p = m.addPattern();
    const std::uint8_t tempos[] = {0x20, 0xFF, 0x7D, 0x80, 0x21, 0xFE, 0x96, 0x7F};
    for (int i = 0; i < 8; ++i) {
        p.at(i * 8, 0, 4) = {428, 1, 0xF, tempos[i]};
        p.at(i * 8 + 4, 1, 4) = {214, 1, 0xF, static_cast<std::uint8_t>(1 + i % 3)};  // speed 1..3
    }
    return m;
}

TEST(Soak, TempoChangesAreCountedExactly) {
    const fs::path path = fs::path(testing::TempDir()) / "soak-tempo-changes.mod";
    const auto bytes = tempoChanges().build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const Soak s = soak(path.string(), static_cast<std::uint32_t>(bytes.size()), 120);
    EXPECT_EQ(s.interrupts, 120 * kPit_hz / kDivisor);
    EXPECT_EQ(s.ticks, s.expectedTicks);
    const std::set<std::uint32_t> expected = {increment(12), increment(102), increment(50), increment(51),
                                              increment(13), increment(101), increment(60)};
    EXPECT_EQ(s.increments, expected) << "every tempo of the fixture was in force at some time";
}

}  // namespace
