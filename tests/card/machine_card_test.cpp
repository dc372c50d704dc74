// The card code against the emulated PC's own chip, as the program meets it.
#include <gtest/gtest.h>

#include "data/embedded.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "card/module_loader.h"
#include "card/ultrasound.h"
#include "card_fakes.h"
#include "machine/machine.h"
#include "module_builder.h"

namespace {

using meghivo::card::LoadStatus;
using meghivo::card::ModuleLoader;
using meghivo::card::Ultrasound;
using meghivo::machine::Machine;
using meghivo::machine::MachineConfig;

MachineConfig configWithCard(std::optional<std::uint16_t> port) {
    MachineConfig config;
    config.cardPort = port;
    return config;
}

TEST(EmulatedCard, ProbeFindsTheCardAtItsConfiguredPort) {
    for (const auto port : {std::optional<std::uint16_t>{0x210}, std::optional<std::uint16_t>{0x220},
                            std::optional<std::uint16_t>{0x240}, std::optional<std::uint16_t>{0x260},
                            std::optional<std::uint16_t>{}}) {
        cardtest::NullConsole console;
        Machine pc(configWithCard(port), console);
        Ultrasound card(pc.bus);
        ASSERT_EQ(card.probeCard(), port.has_value());
        if (port) {
            EXPECT_EQ(card.basePort(), *port);
            EXPECT_EQ(pc.gf1->memory()[0], 0);
        }
    }
}

// Checks that card memory holds every sample of the module file where the table says, each
// followed by the copy of its last byte.
void expectSamplesInCard(const std::vector<std::uint8_t>& file, const ModuleLoader& loader,
                         std::span<const std::uint8_t> memory, std::size_t samplesStart) {
    std::size_t at = samplesStart;
    std::uint32_t expectedNext = 0;
    for (const auto& ins : loader.instruments()) {
        if (ins.length == 0) continue;
        ASSERT_EQ(ins.cardStart, expectedNext);
        ASSERT_LE(at + ins.length, file.size());
        EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                               file.begin() + static_cast<std::ptrdiff_t>(at + ins.length),
                               memory.begin() + ins.cardStart));
        EXPECT_EQ(memory[ins.cardStart + ins.length], file[at + ins.length - 1]);
        at += ins.length;
        expectedNext = ins.cardStart + ins.length + 1;
    }
    EXPECT_EQ(loader.nextFreeAddress(), expectedNext);
}

TEST(EmulatedCard, ModulesLoadIntoTheChipsMemory) {
    struct Case {
        const char* name;
        modfixtures::Module module;
        std::uint16_t channels;
    };
    const std::vector<Case> cases{{"four", modfixtures::fourChannelSong(), 4},
                                  {"six", modfixtures::sixChannelSong(), 6},
                                  {"eight", modfixtures::eightChannelSong(), 8},
                                  {"fifteen", modfixtures::fifteenInstrumentSong(), 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.module.build();
        cardtest::TempFile temp(bytes, c.name);
        cardtest::NullConsole console;
        Machine pc(configWithCard(0x230), console);
        Ultrasound card(pc.bus);
        ASSERT_TRUE(card.probeCard());
        card.initCard();
        ModuleLoader loader(pc.dos, card);
        ASSERT_EQ(loader.loadModule(temp.path(), static_cast<std::uint32_t>(bytes.size())),
                  LoadStatus::Loaded);
        EXPECT_EQ(loader.song().channelCount, c.channels);
        const std::size_t header = c.module.tag ? 1084 : 600;
        expectSamplesInCard(bytes, loader, pc.gf1->memory(), header + loader.patternMemory().size());
    }
}

TEST(EmulatedCard, TheProgramsOwnModuleLoadsFromTheEndOfTheBuiltExecutable) {
    const std::filesystem::path path = MEGHIVO_SOURCE_DIR "/assets/music/invitation.mod";
    const std::string executable = MEGHIVO_BINARY_DIR "/meghivo";
    ASSERT_TRUE(std::filesystem::exists(executable)) << "build the program first";
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(meghivo::data::kEmbeddedModuleSize, 104334u);
    ASSERT_EQ(bytes.size(), meghivo::data::kEmbeddedModuleSize);
    // The executable's tail is the committed module, byte for byte.
    std::ifstream exe(executable, std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(exe), {}};
    ASSERT_GT(image.size(), bytes.size());
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), image.end() - static_cast<std::ptrdiff_t>(bytes.size())));

    cardtest::NullConsole console;
    Machine pc(configWithCard(0x220), console);
    Ultrasound card(pc.bus);
    ASSERT_TRUE(card.probeCard());
    card.initCard();
    ModuleLoader loader(pc.dos, card);
    const auto& song = loader.song();
    ASSERT_EQ(loader.loadModule(executable, meghivo::data::kEmbeddedModuleSize), LoadStatus::Loaded);
    EXPECT_EQ(song.channelCount, 4);
    EXPECT_EQ(song.masterVolume, 64);
    EXPECT_EQ(song.songLength, 48);
    EXPECT_EQ(song.restartPosition, 127);
    EXPECT_EQ(loader.patternMemory().size(), 32768u) << "32 patterns, read in one piece";
    const auto& ins = loader.instruments();
    EXPECT_EQ(ins[0].cardStart, 0u);
    EXPECT_EQ(ins[0].length, 3542);
    EXPECT_EQ(ins[1].cardStart, 3543u);
    // Instrument 19 runs across 0x10000.
    EXPECT_EQ(ins[18].cardStart, 58706u);
    EXPECT_EQ(ins[18].length, 11786);
    EXPECT_EQ(loader.nextFreeAddress(), 70493u);
    expectSamplesInCard(bytes, loader, pc.gf1->memory(), 1084 + loader.patternMemory().size());
}

}  // namespace
