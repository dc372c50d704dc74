// The music gone wrong: an executable whose appended module is missing, cut short or shifted
// by garbage, and --module files that cannot be modules. The run always ends cleanly on Esc.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>

#include "child.h"
#include "data/embedded.h"
#include "module_builder.h"

namespace faults {
namespace {

std::string garbage(std::size_t length_bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(length_bytes, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// An executable copy of `bytes` that finds its music at the fixed distance from its own end.
fs::path executable(const fs::path& dir, const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    writeFile(path, bytes);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Root mean square of the 16-bit samples in a WAV file's data chunk; -1 without one.
double wavRms(const fs::path& path) {
    const std::string bytes = readFile(path);
    const auto at = bytes.find("data");
    if (at == std::string::npos || at + 8 > bytes.size()) return -1;
    const std::size_t count = (bytes.size() - at - 8) / 2;
    if (count == 0) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(count));
}

TEST(AppendedModule, OurOwnPlaysAndEndsOnEsc) {
    const fs::path dir = scratch("own");
    const Outcome o = run(headlessEscapeRun(dir, {"--audio-out", (dir / "out.wav").string()}));
    EXPECT_EQ(o.exitCode, 0) << describe(o);
    EXPECT_TRUE(saidFarewell(o)) << describe(o);
    EXPECT_EQ(o.err, "");
    EXPECT_GT(wavRms(dir / "out.wav"), 100.0) << "the music should be heard";
}

TEST(AppendedModule, MissingCutOrShiftedEndsCleanly) {
    const std::string whole = readFile(kProgram);
    const std::string image = readFile(MEGHIVO_IMAGE);
    const std::size_t module = meghivo::data::kEmbeddedModuleSize;
    // Behind the image: its section headers, which now name the module too, then the module.
    ASSERT_GT(whole.size(), image.size() + module) << "the build should append the module to the image";
    const struct {
        const char* name;
        std::string bytes;
        bool said;  // the file no longer names the music's section
    } cases[] = {
        {"missing", image, true},
        // The loader reads what lies at the module's place, as the original did.
        {"cut-half", whole.substr(0, whole.size() - module / 2), false},
        {"cut-to-header", whole.substr(0, image.size() + 600), true},
        // The header is read from inside the module or from the garbage itself.
        {"garbage-after", whole + garbage(5000, 1), false},
        {"garbage-module", image + garbage(module, 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratch(std::string("appended-") + c.name);
        const fs::path program = executable(dir, "meghivo", c.bytes);
        const Outcome o =
            run(headlessEscapeRun(dir, {"--audio-out", (dir / "out.wav").string()}), {}, 20s, program);
        EXPECT_EQ(o.exitCode, 0) << describe(o);
        EXPECT_TRUE(saidFarewell(o)) << describe(o);
        if (c.said) {
            // The section that names the music is gone: said, and the run is silent.
            EXPECT_EQ(o.err, "meghivo: our own music cannot be read from '" + program.string() +
                                 "': the file carries no music of ours\n");
            EXPECT_EQ(wavRms(dir / "out.wav"), 0.0);
        } else {
            EXPECT_EQ(o.err, "") << "a damaged module is not reported, as in the original";
            EXPECT_GE(wavRms(dir / "out.wav"), 0.0) << "the audio was captured all the same";
        }
    }
}

// Started through the dynamic loader, /proc/self/exe is the loader: the same line in every mode.
TEST(AppendedModule, StartedThroughTheDynamicLoaderSaysTheMusicIsMissing) {
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    if (!fs::exists(loader)) GTEST_SKIP() << "no " << loader;
    const fs::path dir = scratch("through-loader");
    std::vector<std::string> headless = headlessEscapeRun(dir);
    headless.insert(headless.begin(), kProgram);
    const Outcome o = run(headless, {}, 20s, loader);
    EXPECT_EQ(o.exitCode, 0) << describe(o);
    EXPECT_EQ(lineCount(o.err), 1) << o.err;
    const std::string line = o.err.substr(0, o.err.find("': ") + 3);
    EXPECT_EQ(line.rfind("meghivo: our own music cannot be read from '", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("': the file carries no music of ours"), std::string::npos) << o.err;
    const Outcome r =
        run({kProgram, "--render", (dir / "r.wav").string(), "--seconds", "1"}, {}, 20s, loader);
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_EQ(r.err, o.err);
    EXPECT_FALSE(fs::exists(dir / "r.wav"));
}

// A copy that may be run but not read: the same line headless and for --render. As root the
// run drops to nobody, or the permission would not count.
TEST(AppendedModule, AnExecuteOnlyCopySaysSoInEveryMode) {
    const fs::path dir = scratch("execute-only");
    ::chmod(dir.c_str(), 0755);
    const fs::path program = executable(dir, "meghivo", readFile(kProgram));
    ::chmod(program.c_str(), 0111);
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to drop root";
    const auto as = [&](std::vector<std::string> args) {
        if (!root) return run(args, {}, 20s, program.string());
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()});
        return run(args, {}, 20s, "/usr/bin/setpriv");
    };
    const std::string line =
        "meghivo: our own music cannot be read from '" + program.string() + "': Permission denied\n";
    const Outcome o = as({"--headless", "--max-passes", "3"});
    EXPECT_EQ(o.exitCode, 3) << describe(o);  // stopped by --max-passes
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), line);
    const Outcome r = as({"--render", (dir / "r.wav").string(), "--seconds", "1"});
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_EQ(r.err, line);
    EXPECT_FALSE(fs::exists(dir / "r.wav"));
}

TEST(ModuleOption, UnusableFilesGetOneLineNamingThemThenASilentRun) {
    const fs::path dir = scratch("module-option");
    fs::create_directories(dir / "a-directory.mod");
    writeFile(dir / "empty.mod", "");
    writeFile(dir / "short.mod", garbage(599, 3));
    const struct {
        std::string file;
        const char* problem;
    } cases[] = {
        {"a-directory.mod", "not a regular file"},         {"empty.mod", "too short for a module header"},
        {"short.mod", "too short for a module header"},    {"missing.mod", "no such file"},
        {"loop.mod", "Too many levels of symbolic links"},
    };
    fs::create_symlink("loop.mod", dir / "loop.mod");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        const fs::path wav = dir / (c.file + ".wav");
        const Outcome o = run(headlessEscapeRun(dir, {"--module", path, "--audio-out", wav.string()}));
        EXPECT_EQ(o.exitCode, 0) << describe(o);
        EXPECT_TRUE(saidFarewell(o)) << describe(o);
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        EXPECT_NE(o.err.find("'" + path + "'"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.problem), std::string::npos) << o.err;
        EXPECT_EQ(wavRms(wav), 0.0) << "no music after a refused module";
    }
}

std::string bytesOf(const modfixtures::Module& m) {
    const auto b = m.build();
    return {b.begin(), b.end()};
}

// Headless and window runs go on without music after one line; --render gives up with 1.
TEST(ModuleOption, FilesThatAreNotModulesAreRefusedWithOneLine) {
    const fs::path dir = scratch("module-refused");
    // 256 patterns of 8 channels and the loader's 64 KiB staging block: more than DOS has.
    modfixtures::Module huge = modfixtures::eightChannelSong();
    huge.orderList[127] = 255;
    const struct {
        std::string file;
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"random.mod", garbage(120000, 3), "not a ProTracker module"},
        {"header-sized.mod", garbage(1084, 4), "not a ProTracker module"},
        {"song.mod", "Extended Module: Bitfalva" + garbage(4000, 5),
         "not a ProTracker module (an XM module)"},
        {"huge.mod", bytesOf(huge), "does not fit in DOS memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        writeFile(path, c.bytes);
        const fs::path wav = dir / (c.file + ".wav");
        const Outcome o = run(headlessEscapeRun(dir, {"--module", path, "--audio-out", wav.string()}));
        EXPECT_EQ(o.exitCode, 0) << describe(o);
        EXPECT_TRUE(saidFarewell(o)) << describe(o);
        EXPECT_EQ(o.err, "meghivo: module '" + path + "': " + c.problem + "; playing no music\n");
        EXPECT_EQ(wavRms(wav), 0.0) << "no music after a refused module";

        const Outcome r = run({"--render", (dir / "r.wav").string(), "--seconds", "1", "--module", path});
        EXPECT_EQ(r.exitCode, 1) << describe(r);
        EXPECT_EQ(r.err, "meghivo: module '" + path + "': " + c.problem + "\n");
    }
}

TEST(ModuleOption, RealModulesPlayAndOneCutShortSaysWhatIsMissing) {
    const fs::path dir = scratch("module-real");
    const std::string whole = bytesOf(modfixtures::fourChannelSong());
    const struct {
        std::string file;
        std::string bytes;
        std::string err;
    } cases[] = {
        {"fifteen.mod", bytesOf(modfixtures::fifteenInstrumentSong()), ""},
        {"six.mod", bytesOf(modfixtures::sixChannelSong()), ""},
        {"cut.mod", whole.substr(0, whole.size() - 2500),
         "meghivo: module '" + (dir / "cut.mod").string() +
             "' is cut short: 2500 bytes missing, playing what is there\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        writeFile(path, c.bytes);
        const fs::path wav = dir / (c.file + ".wav");
        const Outcome o = run(headlessEscapeRun(dir, {"--module", path, "--audio-out", wav.string()}));
        EXPECT_EQ(o.exitCode, 0) << describe(o);
        EXPECT_EQ(o.err, c.err);
        EXPECT_GT(wavRms(wav), 100.0) << "the module should be heard";

        const Outcome r = run({"--render", (dir / "r.wav").string(), "--seconds", "1", "--module", path});
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace faults
