// The player on the emulated PC: timer, vector table and card as the program leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "card/module_loader.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "module_builder.h"
#include "player/player.h"

namespace {

using namespace meghivo;

class NullConsole final : public machine::Console {
public:
    void write(std::string_view) override {}
};

class CountingHandler final : public machine::InterruptHandler {
public:
    void interrupt() override { ++calls; }
    int calls = 0;
};

class PeakSink final : public machine::AudioSink {
public:
    void consume(std::span<const std::int16_t> frames, std::uint32_t) override {
        for (const std::int16_t s : frames) peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    int peak = 0;
};

TEST(PlaybackOnThePc, StopRestoresTheSystemTimerAndSilencesEveryVoice) {
    const auto bytes = modfixtures::fourChannelSong().build();
    const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "pc-four.mod";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    NullConsole console;
    machine::MachineConfig config;
    config.ownPath = path.string();
    machine::Machine pc(config, console);
    CountingHandler system;
    pc.vectors.setVector(machine::InterruptTable::kTimer, &system);
    card::Ultrasound card(pc.bus);
    ASSERT_TRUE(card.probeCard());
    card.initCard();
    player::SongState song;
    card::ModuleLoader loader(pc.dos, card, song);
    player::Player player(pc.bus, pc.vectors, card, song);
    player.setPlayerDefaults();
    ASSERT_EQ(loader.loadModule(path.string(), static_cast<std::uint32_t>(bytes.size())), card::LoadStatus::Loaded);
    player.setModule(loader.instruments(), loader.patternMemory());
    player.startPlayback();
    EXPECT_EQ(pc.pit.divisor(), 1193u);

    machine::AudioTimeline timeline(pc.pit, pc.vectors, pc.gf1.get());
    PeakSink playing;
    timeline.advanceTo(machine::IntervalTimer::kInputClock_hz, &playing);  // one second
    EXPECT_NEAR(static_cast<double>(timeline.interruptCount()), 1000.15, 1.0);
    EXPECT_EQ(system.calls, static_cast<int>(timeline.interruptCount() / 55));
    EXPECT_GT(playing.peak, 500);
    int running = 0;
    for (std::uint8_t v = 0; v < 4; ++v) {
        card.selectVoice(v);
        running += (card.readRegister8(0x80) & 1) == 0 ? 1 : 0;
    }
    EXPECT_GT(running, 0);

    player.stopPlayback();
    EXPECT_EQ(pc.pit.divisor(), 65536u);
    EXPECT_EQ(pc.vectors.vector(machine::InterruptTable::kTimer), &system);
    for (std::uint8_t v = 0; v < 20; ++v) {
        card.selectVoice(v);
        EXPECT_EQ(card.readRegister8(0x80) & 1, 1) << "voice " << int(v) << " still runs";
    }
    const auto before = timeline.interruptCount();
    const int systemBefore = system.calls;
    PeakSink stopped;
    timeline.advanceTo(2ull * machine::IntervalTimer::kInputClock_hz, &stopped);
    // Back at the standard 18.2 interrupts a second, every one of them the system's.
    EXPECT_NEAR(static_cast<double>(timeline.interruptCount() - before), 18.2, 1.0);
    EXPECT_EQ(system.calls - systemBefore, static_cast<int>(timeline.interruptCount() - before));
    EXPECT_EQ(stopped.peak, 0);
    loader.freeModule();
}

}  // namespace
