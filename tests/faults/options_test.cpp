// Bad command lines and bad files named on them: one line on stderr (plus the usage for an
// option the parser does not know), exit code 2, and nothing started.
#include "child.h"

namespace faults {
namespace {

// A refusal before anything runs: the code, one error line, then `usageLines` more.
void expectRefused(const Outcome& o, int code, const std::string& mentions, int usageLines = 0) {
    EXPECT_EQ(o.exitCode, code) << describe(o);
    EXPECT_EQ(lineCount(o.err), 1 + usageLines) << o.err;
    EXPECT_EQ(o.err.rfind("meghivo: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(mentions), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << "nothing should have run";
}

TEST(Options, UnknownOrOutOfRangeGetOneLineAndTheUsage) {
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--headless", "extra"}, "extra"},
        {{"--card-port", "0x300"}, "0x300"},
        {{"--rate", "10"}, "--rate"},
        {{"--max-passes", "0"}, "--max-passes"},
        {{"--seconds", "-1"}, "--seconds"},
        {{"--module"}, "--module"},
        {{"--resampler", "sinc"}, "--resampler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome o = run(c.args);
        expectRefused(o, 2, c.mentions, 1);
        EXPECT_EQ(o.err.find("\nusage: meghivo "), o.err.find('\n')) << "the usage follows the error line";
    }
}

TEST(Options, CombinationsThatCannotWorkAreRefused) {
    const fs::path dir = scratch("combinations");
    const std::string wav = (dir / "x.wav").string();
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--render", wav}, "--render needs --seconds"},
        {{"--seconds", "5"}, "--seconds goes with --render"},
        {{"--render", wav, "--seconds", "1", "--headless"}, "--render runs alone"},
        {{"--script", (dir / "s.txt").string()}, "need --headless"},
        {{"--frames-dir", dir.string()}, "need --headless"},
        {{"--render", (dir / "x.aiff").string(), "--seconds", "1"}, ".wav, .flac, .ogg, .opus or .mp3"},
        {{"--headless", "--audio-out", (dir / "x").string()}, "unknown audio format"},
        {{"--headless", "--audio-out", "-"}, "standard output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mentions);
        expectRefused(run(c.args), 2, c.mentions);
    }
    EXPECT_FALSE(fs::exists(wav));
}

TEST(Options, MalformedScriptLineNamesTheFileAndLine) {
    const fs::path dir = scratch("scripts");
    const struct {
        const char* name;
        std::string text;
        int line;
    } cases[] = {
        {"verb", "# a comment\n10 key esc down\n12 jump\n", 3},
        {"key", "5 key enter down\n", 1},
        {"direction", "\n\n5 key esc sideways\n", 3},
        {"position", "1 move 640 10\n", 1},
        {"pass", "-4 key esc down\n", 1},
        {"huge-pass", "99999999999999999999 key esc down\n", 1},
        {"fields", "1 button left\n", 1},
        {"binary",
         std::string("\x7F"
                     "ELF\0\0\x01\x02",
                     8) +
             "\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = dir / (std::string(c.name) + ".txt");
        writeFile(script, c.text);
        expectRefused(run({"--headless", "--script", script.string()}), 2,
                      script.string() + ":" + std::to_string(c.line) + ": ");
    }
}

TEST(Options, UnusableFilesAndFoldersForAHeadlessRun) {
    const fs::path dir = scratch("paths");
    writeFile(dir / "a-file", "x");
    const std::string file = (dir / "a-file").string();
    const struct {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"--headless", "--script", (dir / "missing.txt").string()}, "cannot read script"},
        {{"--headless", "--script", dir.string()}, "cannot read script"},
        {{"--headless", "--frames-dir", file}, "cannot create '" + file + "'"},
        {{"--headless", "--frames-dir", file + "/frames"}, "cannot create '" + file + "/frames'"},
        {{"--headless", "--audio-out", file + "/out.wav"}, "cannot write '" + file + "/out.wav'"},
        {{"--headless", "--audio-out", (dir / "folder.ogg").string()}, "cannot write"},
    };
    fs::create_directories(dir / "folder.ogg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        expectRefused(run(c.args), 2, c.mentions);
    }
}

TEST(Options, RenderToStandardOutputIsTheWavFileItWouldWrite) {
    const fs::path file = scratch("stdout") / "file.wav";
    const Outcome piped = run({"--render", "-", "--seconds", "0.5"});
    ASSERT_EQ(piped.exitCode, 0) << describe(piped);
    ASSERT_EQ(run({"--render", file.string(), "--seconds", "0.5"}).exitCode, 0);
    EXPECT_EQ(piped.out.size(), 44u + 24000u * 4);
    EXPECT_TRUE(piped.out == readFile(file)) << "the header states the length, as in the file";
}

TEST(Options, RenderToAnUnwritablePlaceFailsWithCode1) {
    const fs::path dir = scratch("render");
    writeFile(dir / "a-file", "x");
    fs::create_directories(dir / "folder.flac");
    for (const fs::path& out : {dir / "a-file" / "x.wav", dir / "folder.flac"}) {
        SCOPED_TRACE(out.string());
        expectRefused(run({"--render", out.string(), "--seconds", "1"}), 1, "cannot write");
    }
}

}  // namespace
}  // namespace faults
