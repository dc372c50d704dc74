// The card code against the emulated PC's own chip, as the program meets it.
#include <gtest/gtest.h>

#include "data/embedded.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "card/module_layout.h"
#include "card/module_loader.h"
#include "card/ultrasound.h"
#include "card_fakes.h"
#include "host/music_box.h"
#include "machine/machine.h"
#include "module_builder.h"

namespace {

using meghivo::card::LoadStatus;
using meghivo::card::ModuleLoader;
using meghivo::card::Ultrasound;
using meghivo::host::MusicBox;
using meghivo::machine::Machine;
using meghivo::machine::MachineConfig;
using meghivo::player::Music;

// Starts from a default MachineConfig and sets only the card port; an empty optional builds a
// machine with no card on its bus.
MachineConfig configWithCard(std::optional<std::uint16_t> port) {
    MachineConfig config;
    config.cardPort = port;
    return config;
}

// Probes each listed port and the no-card case: probeCard must succeed exactly when a port is
// configured, then report that port as its base and leave the first byte of the chip's memory at
// 0.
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
    // Two cursors move in step: at walks the module file from samplesStart, expectedNext walks
    // card memory, so each sample must start one byte past the end of the one before it.
    std::size_t at = samplesStart;
    std::uint32_t expectedNext = 0;
    for (const auto& ins : loader.instruments()) {
        // An empty instrument takes neither file bytes nor card memory, so both cursors stay put.
        if (ins.length == 0) continue;
        ASSERT_EQ(ins.cardStart, expectedNext);
        // Stops the check before std::equal could read past the end of a short file.
        ASSERT_LE(at + ins.length, file.size());
        EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                               file.begin() + static_cast<std::ptrdiff_t>(at + ins.length),
                               memory.begin() + ins.cardStart));
        // The byte just behind each sample must repeat its last byte; for a 300-byte sample at
        // card address 0 that is card byte 300, equal to file byte at + 299.
        EXPECT_EQ(memory[ins.cardStart + ins.length], file[at + ins.length - 1]);
        at += ins.length;
        // Example: lengths 300 and 600 give card starts 0 and 301, and a next free address of 902.
        expectedNext = ins.cardStart + ins.length + 1;
    }
    EXPECT_EQ(loader.nextFreeAddress(), expectedNext);
}

// Loads each fixture through MusicBox into the emulated chip at port 0x230, then checks the
// channel count and every uploaded sample byte.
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
        MusicBox box(temp.path(), 0x230);
        // The distance passed is the whole file size, so the module is read from the file's first
        // byte.
        ASSERT_EQ(box.start(temp.path(), static_cast<std::uint32_t>(bytes.size())), Music::Start::Ready);
        const ModuleLoader& loader = box.music.loader;
        EXPECT_EQ(loader.song().channelCount, c.channels);
        // Tagged fixtures carry the header with the tag; the fifteen-instrument fixture has the
        // smaller untagged one, so its patterns start earlier.
        const std::size_t header = c.module.tag ? meghivo::card::modfile::kHeaderBytes
                                                : meghivo::card::modfile::kUntaggedHeaderBytes;
        // Samples follow the header and all the patterns, so their file offset is the header size
        // plus the pattern memory size.
        expectSamplesInCard(bytes, loader, box.pc.gf1->memory(), header + loader.patternMemory().size());
    }
}

// What the module file's own header says the loader must make of it.
struct HeaderFigures {
    std::uint8_t songLength;
    std::uint8_t restartPosition;
    std::size_t patternBytes;
    std::vector<std::uint16_t> sampleLengths;  // per record, as the 16-bit loader keeps them
};

// Reads the 31-slot layout only, so it applies to tagged files; pattern bytes come from the
// highest of all order entries, not just those within the song length, times the size of a
// four-channel pattern.
HeaderFigures readHeader(const std::vector<std::uint8_t>& bytes) {
    namespace layout = meghivo::card::modfile;
    constexpr std::size_t kSlots = layout::kTaggedSlots;
    HeaderFigures f{bytes[layout::songLengthOffset(kSlots)], bytes[layout::restartOffset(kSlots)], 0, {}};
    const auto order = bytes.begin() + static_cast<std::ptrdiff_t>(layout::orderListOffset(kSlots));
    f.patternBytes = (*std::max_element(order, order + layout::kOrderEntries) + 1u) * layout::patternBytes(4);
    for (std::size_t i = 0; i < kSlots; ++i) {
        const std::size_t at = layout::recordOffset(i) + layout::kRecordLengthWords;
        // Lengths are stored as big-endian word counts and doubled to bytes; 4 bytes or fewer
        // count as no sample, as the loader treats one- and two-word samples.
        const unsigned length_bytes = 2u * ((bytes[at] << 8) | bytes[at + 1]);
        f.sampleLengths.push_back(static_cast<std::uint16_t>(length_bytes <= 4 ? 0 : length_bytes));
    }
    return f;
}

TEST(EmulatedCard, TheProgramsOwnModuleLoadsFromTheEndOfTheBuiltExecutable) {
    // Both paths come from the build's source and binary directories, so the test needs the
    // program built first.
    const std::filesystem::path path = MEGHIVO_SOURCE_DIR "/assets/music/invitation.mod";
    const std::string executable = MEGHIVO_BINARY_DIR "/meghivo";
    ASSERT_TRUE(std::filesystem::exists(executable)) << "build the program first";
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // The committed module's size must equal the embedded size constant, which start-up uses as
    // its distance from the executable's end.
    ASSERT_EQ(bytes.size(), meghivo::data::kEmbeddedModuleSize);
    // The executable's tail is the committed module, byte for byte.
    std::ifstream exe(executable, std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(exe), {}};
    ASSERT_GT(image.size(), bytes.size());
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), image.end() - static_cast<std::ptrdiff_t>(bytes.size())));

    // The program's own start-up: the module at a fixed distance from the executable's end.
    MusicBox box(executable);
    // Starts exactly as the program does, passing the embedded size as the distance back from the
    // end of the executable.
    ASSERT_EQ(box.start(executable, meghivo::data::kEmbeddedModuleSize), Music::Start::Ready);
    const ModuleLoader& loader = box.music.loader;
    const auto& song = loader.song();
    const HeaderFigures header = readHeader(bytes);
    EXPECT_EQ(std::string(song.tag.begin(), song.tag.end()), "M.K.");
    EXPECT_EQ(song.channelCount, 4);
    // An M.K. tag means four channels at master volume 64, as the tag table in the loader tests
    // also requires.
    EXPECT_EQ(song.masterVolume, 64);
    EXPECT_EQ(song.songLength, header.songLength);
    EXPECT_EQ(song.restartPosition, header.restartPosition);
    EXPECT_EQ(loader.patternMemory().size(), header.patternBytes) << "every pattern, read in one piece";
    // Samples packed one behind the other, each with its extra byte.
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < header.sampleLengths.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "instrument " << i + 1);
        const auto& ins = loader.instruments()[i];
        // Every record's length must match the header's, empty ones included, before empty ones
        // are skipped for placement.
        EXPECT_EQ(ins.length, header.sampleLengths[i]);
        if (ins.length == 0) continue;
        EXPECT_EQ(ins.cardStart, next);
        next = ins.cardStart + ins.length + 1;
    }
    EXPECT_EQ(loader.nextFreeAddress(), next);
    expectSamplesInCard(bytes, loader, box.pc.gf1->memory(),
                        meghivo::card::modfile::kHeaderBytes + loader.patternMemory().size());
}

// The set-up leaves the chip as the player expects it, whatever order the writes take:
// the active voices, every voice and ramp stopped, the resting volume, the output running.
TEST(EmulatedCard, SetUpLeavesEveryVoiceStoppedAtTheRestingVolume) {
    using meghivo::machine::Gf1;
    // Probes at 0x240, runs initCard, then reads the chip's state back through the card's own
    // register reads.
    cardtest::NullConsole console;
    Machine pc(configWithCard(0x240), console);
    Ultrasound card(pc.bus);
    ASSERT_TRUE(card.probeCard());
    card.initCard();
    const Gf1& chip = *pc.gf1;
    EXPECT_EQ(chip.activeVoices(), meghivo::card::kActiveVoices);
    // Running with the DAC on: opening the line out, as playback does, is all it still takes.
    EXPECT_FALSE(chip.outputEnabled());
    card.writeMixControl(meghivo::card::kMixLineOutOn);
    EXPECT_TRUE(chip.outputEnabled());
    for (std::uint8_t v = 0; v < Gf1::kVoices; ++v) {
        SCOPED_TRACE(testing::Message() << "voice " << int(v));
        card.selectVoice(v);
        EXPECT_NE(card.readRegister8(meghivo::card::kRegVoiceControl | 0x80) & Gf1::kCtrlStopped, 0);
        EXPECT_NE(card.readRegister8(meghivo::card::kRegRampControl | 0x80) & Gf1::kCtrlStopped, 0);
        // Only the active voices are checked for the resting volume, the first entry of the volume
        // table; the others only need to be stopped.
        if (v < meghivo::card::kActiveVoices) {
            EXPECT_EQ(card.readRegister16(meghivo::card::kRegCurrentVolume | 0x80),
                      meghivo::card::kVolumeTable[0]);
        }
    }
}

}  // namespace
