// The player on the emulated PC: timer, vector table and card as the program leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/music_box.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "module_builder.h"
#include "player/music.h"
#include "player/player.h"

namespace {

using namespace meghivo;

class CountingHandler final : public machine::InterruptHandler {
public:
    void interrupt() override { ++calls; }
    int calls = 0;
};

// Records the largest absolute sample value, so a peak of zero means silence.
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
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    host::MusicBox box(path.string());
    CountingHandler system;
    box.pc.vectors.setVector(machine::InterruptTable::kTimer, &system);
    ASSERT_EQ(box.start(path.string(), static_cast<std::uint32_t>(bytes.size())),
              player::Music::Start::Ready);
    box.music.startPlayback();
    // A divisor of 1193 sets roughly 1000 interrupts a second.
    EXPECT_EQ(box.pc.pit.divisor(), 1193u);

    PeakSink playing;
    // The target is given in timer input-clock cycles, so `kInputClock_hz` is one second.
    box.timeline.advanceTo(machine::IntervalTimer::kInputClock_hz, &playing);  // one second
    // 1193182/1193 ≈ 1000.15 interrupts in one second.
    EXPECT_NEAR(static_cast<double>(box.timeline.interruptCount()), 1000.15, 1.0);
    // The player passes every 55th interrupt on to the system handler, so about 18 of the 1000
    // reach it.
    EXPECT_EQ(system.calls, static_cast<int>(box.timeline.interruptCount() / 55));
    EXPECT_GT(playing.peak, 500);
    int running = 0;
    for (std::uint8_t v = 0; v < 4; ++v) {
        box.music.card.selectVoice(v);
        // A clear bit 0 in register 0x80 counts as a voice still running. After stop, the same bit
        // is expected set on all 20 voices.
        running += (box.music.card.readRegister8(0x80) & 1) == 0 ? 1 : 0;
    }
    EXPECT_GT(running, 0);

    box.music.player.stopPlayback();
    // A written divisor of zero reads back as 65536, the standard rate.
    EXPECT_EQ(box.pc.pit.divisor(), 65536u);
    EXPECT_EQ(box.pc.vectors.vector(machine::InterruptTable::kTimer), &system);
    for (std::uint8_t v = 0; v < 20; ++v) {
        box.music.card.selectVoice(v);
        EXPECT_EQ(box.music.card.readRegister8(0x80) & 1, 1) << "voice " << int(v) << " still runs";
    }
    const auto before = box.timeline.interruptCount();
    const int systemBefore = system.calls;
    PeakSink stopped;
    box.timeline.advanceTo(2ull * machine::IntervalTimer::kInputClock_hz, &stopped);
    // Back at the standard 18.2 interrupts a second, every one of them the system's.
    EXPECT_NEAR(static_cast<double>(box.timeline.interruptCount() - before), 18.2, 1.0);
    // After stop, every interrupt goes to the system handler.
    EXPECT_EQ(system.calls - systemBefore, static_cast<int>(box.timeline.interruptCount() - before));
    EXPECT_EQ(stopped.peak, 0);
    box.music.loader.freeModule();
}

}  // namespace

namespace {

using namespace meghivo;

// The music's start-up on every path: the card missing, no module, a module that will not
// load, and one that does. Only the last hands the player anything to play.
TEST(MusicStartUp, HandsThePlayerTheModuleOnlyWhenItLoaded) {
    const auto bytes = modfixtures::sixChannelSong().build();
    const std::filesystem::path good = std::filesystem::path(testing::TempDir()) / "start-six.mod";
    std::ofstream(good, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    struct Case {
        const char* name;
        bool card;
        std::optional<std::string> path;
        player::Music::Start start;
        std::uint16_t channels;  // what the player was given
    };
    const Case cases[] = {
        {"no card", false, good.string(), player::Music::Start::NoCard, 4},
        {"no module", true, std::nullopt, player::Music::Start::Silent, 4},
        {"missing file", true, "/nonexistent/meghivo/start.mod", player::Music::Start::Silent, 4},
        {"six channels", true, good.string(), player::Music::Start::Ready, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        class Quiet final : public machine::Console {
        public:
            void write(std::string_view) override {}
        } console;
        machine::MachineConfig config;
        if (!c.card) config.cardPort.reset();
        machine::Machine pc(config, console);
        player::Music music(pc);
        // Without a path, the source is built with an empty path but is never passed; `startUp`
        // gets nullptr instead.
        const player::ModuleSource source{c.path.value_or(""), static_cast<std::uint32_t>(bytes.size())};
        EXPECT_EQ(music.startUp(c.path ? &source : nullptr), c.start);
        EXPECT_EQ(music.cardFound(), c.card);
        EXPECT_EQ(music.ready(), c.start == player::Music::Start::Ready);
        // Players that are not ready keep the default of 4 channels; only the loaded case takes
        // the module's 6.
        EXPECT_EQ(music.song.channelCount, c.channels);
        EXPECT_EQ(music.song.speed, c.card ? 6 : 0) << "the player's defaults, whenever the card answered";
        music.startPlayback();
        const bool playing = pc.vectors.vector(machine::InterruptTable::kTimer) == &music.player;
        EXPECT_EQ(playing, music.ready()) << "playback starts only with a module";
        music.shutDown();
        EXPECT_NE(pc.vectors.vector(machine::InterruptTable::kTimer), &music.player);
        // Shutting down must free every DOS memory block, on every path, including when loading
        // failed.
        EXPECT_EQ(pc.dos.blocksInUse(), 0u);
    }
}

TEST(PlaybackOnThePc, ANoteDelayThatNeverFiresLeavesNoStaleLoopBehind) {
    // Row 2 names instrument 2 with ED7 at speed 6: its note never starts. Row 3 then starts
    // instrument 2 and must loop within instrument 2, not within instrument 1's old loop.
    modfixtures::Module m;
    m.instruments.resize(2);
    m.instruments[0].data = modfixtures::squareWave(1000, 100, 60);
    m.instruments[0].loopLength = 500;
    m.instruments[1].data = modfixtures::squareWave(2000, 50, 60);
    // A loop start and length of 500 appear on the card as 1000 and 2000 bytes above the
    // instrument's start, as checked below.
    m.instruments[1].loopStart = 500;
    m.instruments[1].loopLength = 500;
    auto& p = m.addPattern();
    p.at(0, 0, 4) = {214, 1, 0, 0};
    p.at(1, 0, 4) = {214, 2, 0xE, 0xD7};
    p.at(2, 0, 4) = {214, 2, 0, 0};
    const auto bytes = m.build();
    const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "pc-delay.mod";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    host::MusicBox box(path.string());
    ASSERT_EQ(box.start(path.string(), static_cast<std::uint32_t>(bytes.size())),
              player::Music::Start::Ready);
    box.music.startPlayback();
    // Three tenths of a second is about 300 interrupts, which the test expects to be enough to
    // reach row 3.
    box.timeline.advanceTo(machine::IntervalTimer::kInputClock_hz * 3 / 10, nullptr);  // into row 3
    ASSERT_EQ(box.music.song.row, 3);
    auto& card = box.music.card;
    card.selectVoice(0);
    const auto address = [&](std::uint8_t high) {
        // The address is built from the low 13 bits of the first register shifted left by 7,
        // joined with the top 7 bits of the next register.
        return (static_cast<std::uint32_t>(card.readRegister16(high) & 0x1FFF) << 7) |
               (card.readRegister16(static_cast<std::uint8_t>(high + 1)) >> 9);
    };
    const std::uint32_t start = box.music.loader.instruments()[1].cardStart;
    EXPECT_EQ(address(0x82), start + 1000) << "loop start";
    EXPECT_EQ(address(0x84), start + 2000) << "loop end";
    // The current play position must lie within instrument 2's data, not within instrument 1's old
    // loop.
    const std::uint32_t position = address(0x8A);
    EXPECT_GE(position, start);
    EXPECT_LE(position, start + 2000);
    box.music.shutDown();
}

}  // namespace
