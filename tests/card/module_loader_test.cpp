/*
 * Tests ModuleLoader against FakeCard on a bare IoBus and a DosHarness, with no chip emulation.
 * Each test builds a module with modfixtures::Module; Rig writes it behind filler bytes into a
 * TempFile and loads it by its distance from the file's end. Checks then read the song
 * description, pattern memory and instrument table the loader keeps, the sample bytes and pan
 * registers the fake recorded, and the DOS counts of open files and allocated blocks, which must
 * show the file closed and at most the pattern block held.
 */
#include "card/module_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "card/module_layout.h"
#include "card_fakes.h"
#include "module_builder.h"

namespace {

using cardtest::DosHarness;
using cardtest::FakeCard;
using cardtest::Recorder;
using cardtest::TempFile;
using meghivo::card::LoadStatus;
using meghivo::card::ModuleLoader;
using meghivo::card::Ultrasound;
using modfixtures::Module;

namespace layout = meghivo::card::modfile;

// The fake answers at this port and the card is given it directly instead of probing for it.
constexpr std::uint16_t kBase = 0x220;

// A card, DOS and the loader, ready for loadModule.
struct Rig {
    // Attaches the fake before any load, so every register and memory write of a load reaches it.
    explicit Rig(std::size_t freeMemory_bytes = 560 * 1024) : harness(freeMemory_bytes) {
        fake.attach(bus);
        card.setBasePort(kBase);
    }
    // Writes executable bytes, then the module, and loads the module from the file's end.
    LoadStatus load(const std::vector<std::uint8_t>& module, std::size_t executable_bytes = 0) {
        // Filler bytes go in front of the module, so the module is only found by counting back
        // from the file's end.
        std::vector<std::uint8_t> file(executable_bytes, 0xE9);
        file.insert(file.end(), module.begin(), module.end());
        TempFile temp(file);
        // The temporary file is removed when load returns, so the loader must be done with it by
        // then.
        return loader.loadModule(temp.path(), static_cast<std::uint32_t>(module.size()));
    }
    // No bounds check: callers keep at + count within the fake's 1 MB.
    std::vector<std::uint8_t> cardBytes(std::uint32_t at, std::size_t count) const {
        const auto& m = fake.memory();
        return {m.begin() + at, m.begin() + at + static_cast<std::ptrdiff_t>(count)};
    }

    // Members are built in declaration order, so the harness, bus, fake and card all exist before
    // the loader that refers to harness.dos and card.
    DosHarness harness;
    meghivo::machine::IoBus bus;
    FakeCard fake{kBase};
    Ultrasound card{bus};
    ModuleLoader loader{harness.dos, card};
    // Bound after the loader is built and valid as long as the Rig lives.
    const meghivo::card::SongDescription& song = loader.song();
};

// Turns signed sample values into card bytes, so -1 compares as 255.
std::vector<std::uint8_t> asBytes(const std::vector<std::int8_t>& samples) {
    return {samples.begin(), samples.end()};
}

// Loop defaults of start 0 and length 1 word are the usual no-loop pair, which the loader keeps as
// 0 and 2 bytes.
modfixtures::Instrument sample(std::vector<std::int8_t> data, std::uint16_t loopStart = 0,
                               std::uint16_t loopLength = 1) {
    modfixtures::Instrument ins;
    ins.data = std::move(data);
    ins.loopStart = loopStart;
    ins.loopLength = loopLength;
    return ins;
}

// Puts a recognisable cell at the last row and channel of every pattern.
void markPatterns(Module& m, int count) {
    // The period 0x100 + p stores 0x01 in the cell's first byte and p in its second, so each
    // pattern's last cell tells which pattern it came from.
    for (int p = 0; p < count; ++p) {
        auto& pat = m.addPattern();
        pat.at(63, m.channelCount - 1, m.channelCount) = {static_cast<std::uint16_t>(0x100 + p), 1, 0xF,
                                                          0x06};
    }
}

// Each tag must give its channel count, master volume and per-voice pan values, written to
// register 0x0C of each used voice.
TEST(ModuleLoader, TagsSetChannelsMasterVolumeAndPans) {
    struct Case {
        const char* tag;
        std::uint16_t channels;
        std::uint16_t masterVolume;
        std::vector<std::uint8_t> pans;
    };
    const std::vector<Case> cases{
        {"M.K.", 4, 64, {6, 9, 9, 6}},
        {"FLT4", 4, 64, {6, 9, 9, 6}},
        {"6CHN", 6, 48, {6, 6, 9, 9, 9, 6}},
        {"8CHN", 8, 32, {6, 6, 9, 9, 9, 9, 6, 6}},
        {"OCTA", 8, 32, {6, 6, 9, 9, 9, 9, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Module m;
        m.tag = c.tag;
        m.channelCount = c.channels;
        m.songLength = 3;
        m.orderList[0] = 0;
        m.orderList[1] = 2;
        m.orderList[2] = 1;
        markPatterns(m, 3);
        m.instruments = {sample(modfixtures::countingBytes(64))};
        const auto bytes = m.build();

        Rig rig;
        ASSERT_EQ(rig.load(bytes, 5000), LoadStatus::Loaded);
        EXPECT_EQ(rig.song.channelCount, c.channels);
        EXPECT_EQ(rig.song.masterVolume, c.masterVolume);
        EXPECT_EQ(rig.song.songLength, 3);
        EXPECT_EQ(rig.song.orderList[1], 2);
        for (std::uint8_t v = 0; v < c.channels; ++v)
            EXPECT_EQ(rig.fake.reg(v, 0x0C), c.pans[v]) << "voice " << int(v);
        EXPECT_EQ(rig.fake.reg(c.channels, 0x0C), 0) << "an unused voice keeps its pan";

        // Each pattern is 64 rows of 4-byte cells per channel, 256 bytes per channel: 1024 for
        // four channels, 2048 for eight.
        const std::size_t patternBytes = std::size_t{c.channels} * 256;
        const auto patterns = rig.loader.patternMemory();
        // Three patterns, because the highest order entry is 2.
        ASSERT_EQ(patterns.size(), 3 * patternBytes);
        EXPECT_TRUE(std::equal(patterns.begin(), patterns.end(), bytes.begin() + layout::kHeaderBytes));
        // Pattern 2's last cell lies at the very end of the block.
        EXPECT_EQ(patterns[3 * patternBytes - 4], 0x01);
        EXPECT_EQ(patterns[3 * patternBytes - 3], 0x02);
        EXPECT_EQ(rig.cardBytes(0, 64), asBytes(modfixtures::countingBytes(64)));
        EXPECT_EQ(rig.harness.dos.openFiles(), 0u);
        // The load's other allocations must be released before it returns.
        EXPECT_EQ(rig.harness.dos.blocksInUse(), 1u) << "only the patterns stay held";
    }
}

// Each of these tags falls back to the fifteen-instrument layout: four channels, master volume 64,
// and voice 4's pan left at 0.
TEST(ModuleLoader, UnknownOrLowerCaseTagMeansFifteenInstruments) {
    for (const char* tag : {"8chn", "M!K!", "\0\0\0\0"}) {
        Module m;
        // Built with an explicit length of 4 so the NUL bytes of the last tag are kept.
        m.tag = std::string(tag, 4);
        m.channelCount = 8;
        Rig rig;
        ASSERT_EQ(rig.load(m.build()), LoadStatus::Loaded);
        EXPECT_EQ(rig.song.channelCount, 4);
        EXPECT_EQ(rig.song.masterVolume, 64);
        EXPECT_EQ(rig.fake.reg(4, 0x0C), 0);
    }
}

TEST(ModuleLoader, FifteenInstrumentLayout) {
    Module m;
    m.tag = std::nullopt;
    m.songLength = 2;
    m.restartPosition = 1;
    m.orderList[0] = 1;
    m.orderList[1] = 0;
    // Non-zero pattern bytes where a 31-instrument reader would look for records 16..31.
    for (int p = 0; p < 2; ++p) {
        auto& pat = m.addPattern();
        for (auto& cell : pat.cells) cell = {0x1AC, 0x1F, 0xC, 0x40};
    }
    // Loop fields in bytes: 100 + 300 fits a 400-byte sample exactly, 101 + 300 does not.
    m.instruments = {sample(modfixtures::countingBytes(400), 100, 300),
                     sample(modfixtures::countingBytes(400), 101, 300)};
    // Finetune keeps only its low nibble, 0xF7 becoming 7, while a volume of 200 is kept as it is.
    m.instruments[0].finetune = 0xF7;
    m.instruments[0].volume = 200;
    const auto bytes = m.build();
    // 600 header bytes, two 1024-byte patterns and two 400-byte samples.
    ASSERT_EQ(bytes.size(), 600u + 2 * 1024 + 800);

    Rig rig;
    ASSERT_EQ(rig.load(bytes, 333), LoadStatus::Loaded);
    EXPECT_EQ(rig.song.channelCount, 4);
    EXPECT_EQ(rig.song.songLength, 2);
    EXPECT_EQ(rig.song.restartPosition, 1);
    ASSERT_EQ(rig.loader.patternMemory().size(), 2048u);
    EXPECT_TRUE(std::equal(rig.loader.patternMemory().begin(), rig.loader.patternMemory().end(),
                           bytes.begin() + layout::kUntaggedHeaderBytes));
    const auto& ins = rig.loader.instruments();
    EXPECT_EQ(ins[0].length, 400);
    EXPECT_EQ(ins[0].finetune, 7);
    EXPECT_EQ(ins[0].volume, 200);
    EXPECT_EQ(ins[0].loopStart, 100);
    EXPECT_EQ(ins[0].loopLength, 300);
    // 400 sample bytes plus the repeated last byte put the second sample at 401.
    EXPECT_EQ(ins[1].cardStart, 401u);
    EXPECT_EQ(ins[1].loopStart, 101);
    // 101 + 300 runs one byte past the 400-byte sample, so the loop is cut to 299.
    EXPECT_EQ(ins[1].loopLength, 299);
    // Slots 16 to 31 must stay empty even though the bytes where a 31-instrument reader would find
    // their records are non-zero pattern data.
    for (std::size_t i = 15; i < 31; ++i) {
        EXPECT_EQ(ins[i].length, 0) << i;
        EXPECT_EQ(ins[i].volume, 0) << i;
        EXPECT_EQ(ins[i].loopLength, 0) << i;
    }
}

TEST(ModuleLoader, EveryOrderEntryCountsForThePatternCount) {
    struct Case {
        std::size_t entry;
        std::uint8_t pattern;
        std::size_t patterns;
    };
    // An entry past the song length still counts; entry 255 needs 256 patterns.
    for (const Case c : {Case{100, 9, 10}, Case{127, 3, 6}, Case{127, 255, 256}}) {
        SCOPED_TRACE(testing::Message() << "order entry " << c.entry << " = " << int(c.pattern));
        Module m;
        m.songLength = 6;
        for (std::uint8_t i = 0; i < 6; ++i) m.orderList[i] = i;
        m.orderList[c.entry] = c.pattern;
        markPatterns(m, static_cast<int>(c.patterns));
        m.instruments = {sample(modfixtures::countingBytes(1000))};
        Rig rig;
        ASSERT_EQ(rig.load(m.build()), LoadStatus::Loaded);
        EXPECT_EQ(rig.loader.patternMemory().size(), c.patterns * 1024);
        // The sample is found behind all of them.
        EXPECT_EQ(rig.cardBytes(0, 1000), asBytes(modfixtures::countingBytes(1000)));
    }
}

TEST(ModuleLoader, SamplesArePackedWithAnExtraCopyOfTheLastByte) {
    Module m;
    auto one = sample(modfixtures::squareWave(2, 2, 99));
    auto two = sample(modfixtures::squareWave(4, 2, 77));
    m.instruments = {sample(modfixtures::countingBytes(300)), one, two,
                     sample(modfixtures::sineWave(600, 50, 100)), sample({})};
    m.instruments[4].lengthWords = 0;
    Rig rig;
    ASSERT_EQ(rig.load(m.build()), LoadStatus::Loaded);
    const auto& ins = rig.loader.instruments();
    EXPECT_EQ(ins[0].cardStart, 0u);
    EXPECT_EQ(ins[0].length, 300);
    // One and two words are no sample, and take no card memory.
    EXPECT_EQ(ins[1].length, 0);
    EXPECT_EQ(ins[2].length, 0);
    EXPECT_EQ(ins[3].cardStart, 301u);
    EXPECT_EQ(ins[3].length, 600);
    // 300 + 1 + 600 + 1 = 902; the two short samples and the empty one add nothing.
    EXPECT_EQ(rig.loader.nextFreeAddress(), 902u);

    auto expected = asBytes(modfixtures::countingBytes(300));
    expected.push_back(expected.back());
    const auto sine = asBytes(modfixtures::sineWave(600, 50, 100));
    expected.insert(expected.end(), sine.begin(), sine.end());
    expected.push_back(sine.back());
    // Nothing follows the second guard byte: skipped samples are not uploaded.
    expected.push_back(0);
    EXPECT_EQ(rig.cardBytes(0, expected.size()), expected);
}

// The second sample spans card addresses 60001 to 71786, across 65536; the fake builds addresses
// from the low register plus four bits of the high one, so these bytes land past 64 KB only if the
// loader carries into the upper bits.
TEST(ModuleLoader, SampleAddressesCarryAcross64Kb) {
    Module m;
    m.instruments = {sample(modfixtures::sineWave(60000, 97, 120)),
                     sample(modfixtures::countingBytes(11786))};
    Rig rig;
    ASSERT_EQ(rig.load(m.build()), LoadStatus::Loaded);
    const auto& ins = rig.loader.instruments();
    EXPECT_EQ(ins[1].cardStart, 60001u);
    EXPECT_EQ(rig.loader.nextFreeAddress(), 60001u + 11786 + 1);
    EXPECT_EQ(rig.cardBytes(60001, 11786), asBytes(modfixtures::countingBytes(11786)));
    EXPECT_EQ(rig.fake.memory()[60001 + 11786], rig.fake.memory()[60001 + 11785]);
    // The byte after the guard stays untouched.
    EXPECT_EQ(rig.fake.memory()[60001 + 11787], 0);
}

TEST(ModuleLoader, LoopsAreClampedToTheSample) {
    struct Case {
        std::uint16_t length_bytes;
        std::uint16_t loopStartWords;
        std::uint16_t loopLengthWords;
        std::uint16_t loopStart;
        std::uint16_t loopLength;
    };
    // Inputs are in words, results in bytes. Example: 50 + 200 words are 100 + 400 bytes, past the
    // 300-byte end, so the length is cut to 200; 0xFFFF words double to 131070, which wraps 16
    // bits, yet the loop still ends at the sample's end.
    const std::vector<Case> cases{
        {300, 50, 200, 100, 200},    // 100 + 400 bytes: cut to the end
        {300, 50, 100, 100, 200},    // exactly to the end: kept
        {300, 0, 1, 0, 2},           // the usual "no loop"
        {300, 150, 10, 0, 0},        // starts at the end: one-shot
        {300, 0x8000, 0x10, 0, 0},   // starts far beyond, even past 16 bits: one-shot
        {300, 10, 0xFFFF, 20, 280},  // a length that wraps 16 bits when doubled
        {0, 0, 1, 0, 0},             // no sample, no loop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loopStartWords << "+" << c.loopLengthWords);
        Module m;
        m.instruments = {
            sample(modfixtures::countingBytes(c.length_bytes), c.loopStartWords, c.loopLengthWords)};
        Rig rig;
        ASSERT_EQ(rig.load(m.build()), LoadStatus::Loaded);
        const auto& ins = rig.loader.instruments()[0];
        EXPECT_EQ(ins.length, c.length_bytes);
        EXPECT_EQ(ins.loopStart, c.loopStart);
        EXPECT_EQ(ins.loopLength, c.loopLength);
    }
}

// 80000 bytes are 40000 words; length and loop are cut to 65534, while the next sample is still
// read from behind all 80000 bytes and placed at 65535.
TEST(ModuleLoader, SampleLongerThan16BitsIsCutAndTheNextOneStillFound) {
    Module m;
    m.instruments = {sample(modfixtures::countingBytes(80000), 0, 40000),
                     sample(modfixtures::sineWave(500, 20, 90))};
    Rig rig;
    ASSERT_EQ(rig.load(m.build()), LoadStatus::Loaded);
    const auto& ins = rig.loader.instruments();
    EXPECT_EQ(ins[0].length, 65534);
    EXPECT_EQ(ins[0].loopLength, 65534);
    EXPECT_EQ(rig.cardBytes(0, 65534), asBytes(modfixtures::countingBytes(65534)));
    EXPECT_EQ(ins[1].cardStart, 65535u);
    EXPECT_EQ(rig.cardBytes(65535, 500), asBytes(modfixtures::sineWave(500, 20, 90)));
}

TEST(ModuleLoader, SamplesBeyondCardMemoryAreLeftOut) {
    // Sixteen samples of 65534 bytes and their extra bytes take 1048560 of 1048576 bytes.
    Module m;
    for (int i = 0; i < 17; ++i)
        m.instruments.push_back(sample(modfixtures::squareWave(65534, 64, static_cast<std::int8_t>(i + 1))));
    m.instruments.push_back(sample(modfixtures::countingBytes(14)));
    m.instruments.push_back(sample(modfixtures::countingBytes(6)));
    Rig rig;
    ASSERT_EQ(rig.load(m.build()), LoadStatus::Loaded);
    const auto& ins = rig.loader.instruments();
    // Each 65534-byte sample takes 65535 card bytes with its guard, so sample 16 starts at 15 ×
    // 65535.
    EXPECT_EQ(ins[15].cardStart, 15u * 65535);
    EXPECT_EQ(ins[15].length, 65534);
    // Sample 17 needs 65535 of the 16 bytes left and is skipped without ending the load; later,
    // smaller samples still get their chance.
    EXPECT_EQ(ins[16].length, 0) << "does not fit";
    EXPECT_EQ(ins[17].cardStart, 16u * 65535) << "fits the 16 bytes left, extra byte and all";
    EXPECT_EQ(ins[17].length, 14);
    EXPECT_EQ(rig.cardBytes(16 * 65535, 14), asBytes(modfixtures::countingBytes(14)));
    EXPECT_EQ(ins[18].length, 0) << "6 bytes and the extra one are more than the 1 byte left";
    // 16 × 65535 + 15 = 1048575, one byte short of the card's 1 MB.
    EXPECT_EQ(rig.loader.nextFreeAddress(), (1u << 20) - 1);
}

// After a successful load and freeModule, a failed open must make no port access at all, leave the
// earlier song description as it was, and hold no memory.
TEST(ModuleLoader, OpenFailureTouchesNothing) {
    Rig rig;
    ASSERT_EQ(rig.load(modfixtures::eightChannelSong().build()), LoadStatus::Loaded);
    rig.loader.freeModule();
    Recorder recorder;
    // The observer is attached only after the first load, so only the failed load's traffic is
    // recorded.
    rig.bus.setObserver(&recorder);
    EXPECT_EQ(rig.loader.loadModule("/nonexistent/meghivo/module.mod", 1084), LoadStatus::OpenFailed);
    EXPECT_EQ(rig.loader.status(), LoadStatus::OpenFailed);
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_EQ(rig.song.channelCount, 8);
    EXPECT_EQ(rig.harness.dos.blocksInUse(), 0u);
    EXPECT_TRUE(rig.loader.patternMemory().empty());
}

// Both cases must end OutOfMemory with the file closed, channel count, master volume and pans
// already set, no sample uploaded, and card memory untouched.
TEST(ModuleLoader, OutOfMemoryStillPansAndClosesTheFile) {
    Module m;
    m.tag = "6CHN";
    m.channelCount = 6;
    m.orderList[0] = 3;  // 4 patterns of 1536 bytes
    markPatterns(m, 4);
    m.instruments = {sample(modfixtures::countingBytes(100))};
    const auto bytes = m.build();
    struct Case {
        std::size_t freeMemory_bytes;
        std::size_t patternBytes;  // held after the load
    };
    // Too little for the patterns; enough for them but not for the 64 KB staging block.
    for (const Case c : {Case{6143, 0}, Case{6144 + 65535, 6144}}) {
        SCOPED_TRACE(c.freeMemory_bytes);
        Rig rig(c.freeMemory_bytes);
        EXPECT_EQ(rig.load(bytes), LoadStatus::OutOfMemory);
        EXPECT_EQ(rig.loader.status(), LoadStatus::OutOfMemory);
        EXPECT_EQ(rig.harness.dos.openFiles(), 0u);
        EXPECT_EQ(rig.loader.patternMemory().size(), c.patternBytes);
        EXPECT_EQ(rig.harness.dos.blocksInUse(), c.patternBytes > 0 ? 1u : 0u);
        EXPECT_EQ(rig.loader.instruments()[0].length, 0);
        EXPECT_EQ(rig.song.channelCount, 6);
        EXPECT_EQ(rig.song.masterVolume, 48);
        for (std::uint8_t v = 0; v < 6; ++v) EXPECT_NE(rig.fake.reg(v, 0x0C), 0) << int(v);
        EXPECT_EQ(rig.fake.memory()[0], 0);
        // freeModule gives back whatever pattern block the failed load kept.
        rig.loader.freeModule();
        EXPECT_EQ(rig.harness.dos.blocksInUse(), 0u);
    }
}

// Uses no Rig and no fake on the bus; the inner scope lets the destructor's release be checked.
TEST(ModuleLoader, FreeModuleReleasesThePatterns) {
    Module m;
    markPatterns(m, 1);
    DosHarness harness;
    meghivo::machine::IoBus bus;
    Ultrasound card(bus);
    const auto bytes = m.build();
    {
        ModuleLoader loader(harness.dos, card);
        TempFile temp(bytes);
        ASSERT_EQ(loader.loadModule(temp.path(), static_cast<std::uint32_t>(bytes.size())),
                  LoadStatus::Loaded);
        EXPECT_EQ(harness.dos.blocksInUse(), 1u);
        loader.freeModule();
        EXPECT_EQ(harness.dos.blocksInUse(), 0u);
        EXPECT_TRUE(loader.patternMemory().empty());
        loader.freeModule();  // twice is harmless
        // A load after freeModule must work again on the same loader.
        ASSERT_EQ(loader.loadModule(temp.path(), static_cast<std::uint32_t>(bytes.size())),
                  LoadStatus::Loaded);
    }
    EXPECT_EQ(harness.dos.blocksInUse(), 0u) << "the destructor gives the block back";
}

// Every cut and every distance, even one past the file's start or 0xFFFFFFFF, must still report
// Loaded, close the file, and hold a whole number of patterns, at least one.
TEST(ModuleLoader, TruncatedAndMisplacedModulesLoadWithoutHarm) {
    Module m;
    markPatterns(m, 2);
    m.orderList[0] = 1;
    m.instruments = {sample(modfixtures::countingBytes(3000)), sample(modfixtures::countingBytes(3000))};
    const auto full = m.build();
    struct Case {
        std::size_t keep_bytes;  // of the module, from its start
        std::uint32_t distance;  // the loader's distance from the end
    };
    const std::vector<Case> cases{
        {full.size() - 2000, static_cast<std::uint32_t>(full.size() - 2000)},  // cut inside sample 2
        {1500, 1500},                                                          // cut inside the patterns
        {100, 100},                                                            // cut inside the header
        {0, 0},                                                                // an empty file
        {full.size(), static_cast<std::uint32_t>(full.size() + 50)},           // distance beyond the start
        {full.size(), 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keep_bytes << " bytes, distance " << c.distance);
        Rig rig;
        TempFile temp({full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.keep_bytes)});
        EXPECT_EQ(rig.loader.loadModule(temp.path(), c.distance), LoadStatus::Loaded);
        EXPECT_EQ(rig.harness.dos.openFiles(), 0u);
        EXPECT_EQ(rig.loader.patternMemory().size() % 1024, 0u);
        EXPECT_GE(rig.loader.patternMemory().size(), 1024u);
    }
}

TEST(ModuleLoader, BytesMissingFromACutSampleAreZeroNotThePreviousSample) {
    Module m;
    markPatterns(m, 1);
    m.instruments = {sample(modfixtures::countingBytes(3000)), sample(std::vector<std::int8_t>(3000, 0x55))};
    auto bytes = m.build();
    bytes.resize(bytes.size() - 2000);  // 1000 bytes of the second sample arrive
    Rig rig;
    ASSERT_EQ(rig.load(bytes), LoadStatus::Loaded);
    const auto& second = rig.loader.instruments()[1];
    ASSERT_EQ(second.length, 3000u);
    const auto uploaded = rig.cardBytes(second.cardStart, 3001);
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.begin() + 1000, 0x55), 1000);
    // The 2000 missing bytes and the guard byte make 2001 zeros; the counting bytes of the first
    // sample must not reappear there.
    EXPECT_EQ(std::count(uploaded.begin() + 1000, uploaded.end(), 0), 2001)
        << "missing bytes, guard byte included";
}

TEST(ModuleLoader, ArbitraryBytesNeverEscapeTheBuffers) {
    // Random headers under each tag and none, with random sample lengths: every load must end
    // with a consistent table, whatever the sizes claim.
    std::mt19937 random(20260412);
    const std::vector<std::string> tags{"M.K.", "6CHN", "8CHN", "OCTA", "xxxx"};
    for (int round = 0; round < 40; ++round) {
        // Files range from the tagged header size to 11999 bytes longer, so many are cut inside
        // the patterns or samples.
        std::vector<std::uint8_t> bytes(layout::kHeaderBytes + random() % 12000);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const auto& tag = tags[static_cast<std::size_t>(round) % tags.size()];
        std::copy(tag.begin(), tag.end(), bytes.begin() + layout::kTagOffset);
        // Most rounds keep samples short, so uploads stay quick; every eighth claims up to 4 MB.
        if (round % 8 != 0)
            for (std::size_t slot = 0; slot < layout::kTaggedSlots; ++slot)
                bytes[layout::recordOffset(slot) + layout::kRecordLengthWords] &= 0x03;
        Rig rig;
        TempFile temp(bytes);
        const auto status = rig.loader.loadModule(temp.path(), static_cast<std::uint32_t>(bytes.size()));
        ASSERT_NE(status, LoadStatus::OpenFailed);
        EXPECT_EQ(rig.harness.dos.openFiles(), 0u);
        // Every instrument must lie inside the 1 MB card and every loop inside its sample,
        // whatever the header claimed.
        for (const auto& ins : rig.loader.instruments()) {
            EXPECT_LE(ins.cardStart + ins.length, 1u << 20);
            EXPECT_LE(ins.loopStart + ins.loopLength, ins.length);
        }
        EXPECT_LE(rig.loader.nextFreeAddress(), 1u << 20);
    }
}

TEST(ModuleLoader, PlaceholderMusicLoads) {
    std::ifstream in(MEGHIVO_SOURCE_DIR "/tests/fixtures/modules/placeholder.mod", std::ios::binary);
    ASSERT_TRUE(in);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    Rig rig;
    // 200000 filler bytes in front, so the module sits at the end of a much larger file.
    ASSERT_EQ(rig.load(bytes, 200000), LoadStatus::Loaded);
    EXPECT_EQ(rig.song.channelCount, 4);
    EXPECT_GT(rig.song.songLength, 0);
    EXPECT_GT(rig.loader.instruments()[0].length, 0);
    EXPECT_EQ(bytes, modfixtures::fourChannelSong().build()) << "the placeholder is mkfixtures' output";
}

}  // namespace
