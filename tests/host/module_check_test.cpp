// The check a --module file (or a file dropped on the web page) meets before the run.
#include "host/module_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "module_builder.h"

namespace meghivo::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seeded, so every refused case gets the same bytes on each run. Each byte is the low eight bits
// of one draw.
Bytes randomBytes(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    Bytes b(length);
    for (auto& x : b) x = static_cast<std::uint8_t>(random() & 0xFF);
    return b;
}

// Overwrites bytes starting at the offset with the text, without a terminating zero. The text must
// fit before the end of b.
Bytes withText(Bytes b, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// Drops the last bytes. missing must not exceed the length.
Bytes cut(Bytes b, std::size_t missing) {
    b.resize(b.size() - missing);
    return b;
}

// Passes the byte count as the second argument, checking the bytes as a file of exactly that size.
ModuleCheck check(const Bytes& b) { return checkModuleHeader(b, b.size()); }

TEST(ModuleCheck, EveryLayoutTheLoaderKnowsIsPlayable) {
    // Edge values the loader accepts: a volume of 0, a volume of 65 that gets clamped, and an
    // order entry of 255, which puts 256 patterns behind the header.
    modfixtures::Module lowVolumes = modfixtures::fifteenInstrumentSong();
    lowVolumes.instruments[0].volume = 0;
    modfixtures::Module loud = modfixtures::fifteenInstrumentSong();
    loud.instruments[2].volume = 65;  // the loader clamps it to 63
    modfixtures::Module highestPattern = modfixtures::fourChannelSong();
    highestPattern.orderList[127] = 255;  // 256 patterns behind the header
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"M.K.", modfixtures::fourChannelSong().build()},
        {"6CHN", modfixtures::sixChannelSong().build()},
        {"8CHN", modfixtures::eightChannelSong().build()},
        {"15 instruments", modfixtures::fifteenInstrumentSong().build()},
        {"15 instruments, a silent one", lowVolumes.build()},
        {"15 instruments, a volume of 65", loud.build()},
        {"order entry 255", highestPattern.build()},
        {"FLT4", withText(modfixtures::fourChannelSong().build(), 1080, "FLT4")},
        {"OCTA", withText(modfixtures::eightChannelSong().build(), 1080, "OCTA")},
    };
    // A playable layout has no missing bytes, reports its full length and gives an empty message
    // line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModuleCheck r = check(c.bytes);
        EXPECT_TRUE(r.playable) << r.problem;
        EXPECT_EQ(r.missing_bytes, 0u);
        EXPECT_EQ(r.size_bytes, c.bytes.size());
        EXPECT_EQ(r.line("x.mod"), "");
    }
}

TEST(ModuleCheck, OurOwnMusicIsPlayable) {
    // The shipped music must pass the same check.
    const ModuleCheck r = checkModuleFile(MEGHIVO_SOURCE_DIR "/assets/music/invitation.mod");
    EXPECT_TRUE(r.playable) << r.problem;
    EXPECT_EQ(r.missing_bytes, 0u);
}

TEST(ModuleCheck, ACutShortModulePlaysAndSaysHowMuchIsMissing) {
    const Bytes tagged = modfixtures::fourChannelSong().build();
    const Bytes fifteen = modfixtures::fifteenInstrumentSong().build();
    // These totals of sample data fix how much a cut must remove to reach the patterns.
    std::uint32_t samples = 0, fifteenSamples = 0;
    for (const auto& ins : modfixtures::fifteenInstrumentSong().instruments)
        fifteenSamples += static_cast<std::uint32_t>(ins.data.size());
    for (const auto& ins : modfixtures::fourChannelSong().instruments)
        samples += static_cast<std::uint32_t>(ins.data.size());
    // missing counts every removed byte. Cutting the 15-instrument song by fifteenSamples + 1000
    // removes all the samples and 1000 pattern bytes, and it is still playable.
    const struct {
        const char* name;
        Bytes bytes;
        std::uint32_t missing;
    } cases[] = {
        {"one byte of the last sample", cut(tagged, 1), 1},
        {"into the samples", cut(tagged, 3000), 3000},
        {"15 instruments, into the samples", cut(fifteen, 77), 77},
        {"15 instruments, into the patterns", cut(fifteen, fifteenSamples + 1000), fifteenSamples + 1000},
        // Nothing behind the patterns: the header alone says what the samples need.
        {"after the patterns", cut(tagged, samples), samples},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModuleCheck r = check(c.bytes);
        ASSERT_TRUE(r.playable) << r.problem;
        EXPECT_EQ(r.missing_bytes, c.missing);
        // The count is spelled in the message, singular only for exactly one byte.
        EXPECT_EQ(r.line("cut.mod"), "module 'cut.mod' is cut short: " + std::to_string(c.missing) +
                                         (c.missing == 1 ? " byte" : " bytes") +
                                         " missing, playing what is there");
    }
}

TEST(ModuleCheck, FilesThatAreNotProTrackerModulesAreRefused) {
    // Noise carrying another format's marker at its usual offset: text at 0 for XM and IT, and at
    // 44 for S3M.
    Bytes xm = withText(randomBytes(3000, 1), 0, "Extended Module: Bitfalva");
    Bytes s3m = withText(randomBytes(3000, 2), 44, "SCRM");
    Bytes it = withText(randomBytes(3000, 3), 0, "IMPM");
    // An MP3 frame header, then noise.
    Bytes mp3 = withText(randomBytes(5000, 4), 0, "\xFF\xFB\x90\x64");
    Bytes zeros(4096, 0);
    modfixtures::Module badFinetune = modfixtures::fifteenInstrumentSong();
    badFinetune.instruments[2].finetune = 16;
    Bytes lowerCase = withText(modfixtures::eightChannelSong().build(), 1080, "8chn");
    Bytes unknownTag = withText(modfixtures::fourChannelSong().build(), 1080, "M!K!");
    // The length cases bracket the limit: 599 random bytes are too short for a header, while 600
    // get as far as being refused for content. A finetune of 16 is refused in the 15-instrument
    // layout, and a tag at offset 1080 the player lacks, lower case included, is quoted in the
    // message.
    const struct {
        const char* name;
        Bytes bytes;
        std::string problem;
    } cases[] = {
        {"XM", xm, "not a ProTracker module (an XM module)"},
        {"S3M", s3m, "not a ProTracker module (an S3M module)"},
        {"IT", it, "not a ProTracker module (an IT module)"},
        {"MP3", mp3, "not a ProTracker module"},
        {"random, 600 bytes", randomBytes(600, 5), "not a ProTracker module"},
        {"random, 1084 bytes", randomBytes(1084, 6), "not a ProTracker module"},
        {"random, 120000 bytes", randomBytes(120000, 7), "not a ProTracker module"},
        {"zeros", zeros, "not a ProTracker module"},
        {"15 instruments, a finetune of 16", badFinetune.build(), "not a ProTracker module"},
        {"a tag in lower case", lowerCase, "a module with the tag '8chn', which this player does not know"},
        {"a tag the loader lacks", unknownTag,
         "a module with the tag 'M!K!', which this player does not know"},
        {"shorter than a header", randomBytes(599, 8), "too short for a module header"},
    };
    // Every refusal sets playable false and puts the problem after "module 'name': ".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModuleCheck r = check(c.bytes);
        EXPECT_FALSE(r.playable);
        EXPECT_EQ(r.problem, c.problem);
        EXPECT_EQ(r.line("f.mod"), "module 'f.mod': " + c.problem);
    }
}

// Real files of other kinds, as Debian's packages install them (emscripten's test sounds,
// gfortran's compressed Fortran modules, which share the .mod ending).
TEST(ModuleCheck, RealFilesOfOtherKindsAreRefused) {
    // Other packages' files are checked only where they are installed.
    const struct {
        const char* path;
        const char* problem;
    } cases[] = {
        {"/usr/share/emscripten/tests/sounds/bleep.xm", "not a ProTracker module (an XM module)"},
        {"/usr/share/emscripten/tests/sounds/pudinha.mp3", "not a ProTracker module"},
        {"/usr/share/emscripten/tests/sounds/noise.ogg", "not a ProTracker module"},
        {"/usr/share/emscripten/tests/sounds/audio.wav", "not a ProTracker module"},
        {"/usr/lib/gcc/x86_64-linux-gnu/12/finclude/omp_lib.mod", "not a ProTracker module"},
    };
    int found = 0;
    for (const auto& c : cases) {
        if (!std::filesystem::exists(c.path)) continue;
        ++found;
        SCOPED_TRACE(c.path);
        const ModuleCheck r = checkModuleFile(c.path);
        EXPECT_FALSE(r.playable);
        EXPECT_EQ(r.problem, c.problem);
    }
    // The test counts as skipped, not passed, when none of the files exists.
    if (found == 0) GTEST_SKIP() << "none of the files is installed";
}

// Both paths must agree on a playable cut file and on a refused one. A missing path and a
// directory each get their own problem text.
TEST(ModuleCheck, FromAFileAsFromItsBytes) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "module-check";
    std::filesystem::create_directories(dir);
    const Bytes tagged = cut(modfixtures::fourChannelSong().build(), 10);
    const Bytes xm = withText(randomBytes(2000, 9), 0, "Extended Module: ");
    for (const Bytes* b : {&tagged, &xm}) {
        const auto path = dir / "file.mod";
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before checkModuleFile reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b->data()), static_cast<std::streamsize>(b->size()));
        const ModuleCheck fromFile = checkModuleFile(path.string());
        const ModuleCheck fromBytes = check(*b);
        EXPECT_EQ(fromFile.playable, fromBytes.playable);
        EXPECT_EQ(fromFile.missing_bytes, fromBytes.missing_bytes);
        EXPECT_EQ(fromFile.line("f"), fromBytes.line("f"));
    }
    EXPECT_EQ(checkModuleFile((dir / "missing.mod").string()).problem, "no such file");
    EXPECT_EQ(checkModuleFile(dir.string()).problem, "not a regular file");
}

}  // namespace
}  // namespace meghivo::host
