// Bad command lines and bad files named on them: one line on stderr (plus the usage for an
// option the parser does not know), exit code 2, and nothing started.
#include "child.h"

namespace faults {
namespace {

// A refusal before anything runs: the code, one error line, then `usageLines` more.
void expectRefused(const Outcome& o, int code, const std::string& mentions, int usageLines = 0) {
    // Checks the exit code, that stderr has exactly one line plus `usageLines` usage lines, that
    // it starts with the program's prefix and contains `mentions`, and that stdout is empty.
    EXPECT_EQ(o.exitCode, code) << describe(o);
    EXPECT_EQ(lineCount(o.err), 1 + usageLines) << o.err;
    // rfind starting at position 0 only matches at the very start, so this is a prefix test on the
    // first line.
    EXPECT_EQ(o.err.rfind("meghivo: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(mentions), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << "nothing should have run";
}

// Each argument list here is rejected by the parser itself, so every case expects exit code 2 and
// one usage line after the error.
TEST(Options, UnknownOrOutOfRangeGetOneLineAndTheUsage) {
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--headless", "extra"}, "extra"},
        {{"--card-port", "0x300"}, "0x300"},
        {{"--rate", "10"}, "--rate"},
        {{"--max-passes", "0"}, "--max-passes: a whole number of passes from 1 to 4294967295, not '0'"},
        {{"--seconds", "-1"}, "--seconds"},
        {{"--seconds", "5abc"}, "--seconds: a number of seconds above 0 and up to 86400, not '5abc'"},
        {{"--seconds", "nan"}, "not 'nan'"},
        {{"--module"}, "--module"},
        {{"--resampler", "sinc"}, "--resampler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome o = run(c.args);
        // With usageLines 1, stderr must hold exactly two lines: the error, then the usage.
        expectRefused(o, 2, c.mentions, 1);
        // The first newline must be the one that starts the usage line, so the usage comes right
        // after the single error line and nothing sits between them.
        EXPECT_EQ(o.err.find("\nusage: meghivo "), o.err.find('\n')) << "the usage follows the error line";
    }
}

// These options parse on their own but do not fit together, so each case expects code 2, one line
// and no usage.
TEST(Options, CombinationsThatCannotWorkAreRefused) {
    const fs::path dir = scratch("combinations");
    const std::string wav = (dir / "x.wav").string();
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--render", wav}, "--render needs --seconds"},
        {{"--render", wav, "--seconds", "1e-5"}, "--seconds 1e-05 is shorter than one sample at 48000 Hz"},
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
    // The first four cases name this wav as the render target, yet none may create it before the
    // refusal.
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
        {"wheel", "1 wheel 3\n2 wheel 101\n", 2},
        {"escape", "1 \x1b]0;TITLE\x07 down\n", 1},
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
        const Outcome o = run({"--headless", "--script", script.string()});
        expectRefused(o, 2, script.string() + ":" + std::to_string(c.line) + ": ");
        // end() - 1 skips the trailing newline, which is itself below 0x20. The escape and binary
        // cases feed ESC, BEL and NUL bytes that must not reach the terminal raw.
        EXPECT_TRUE(std::none_of(o.err.begin(), o.err.end() - 1,
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
            << "control characters are shown escaped: " << o.err;
    }
}

// Script problems are bad input (code 2); outputs that cannot be created are I/O failures (code
// 1).
TEST(Options, UnusableFilesAndFoldersForAHeadlessRun) {
    const fs::path dir = scratch("paths");
    writeFile(dir / "a-file", "x");
    const std::string file = (dir / "a-file").string();
    // The relative targets resolve inside dir, so loop-a and loop-b point at each other and
    // opening either fails with ELOOP.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    const std::string loop = (dir / "loop-a").string();
    // Scripts are input named on the command line (2); outputs that cannot be made are I/O (1).
    const struct {
        std::vector<std::string> args;
        std::string mentions;
        int code;
    } cases[] = {
        {{"--headless", "--script", (dir / "missing.txt").string()}, "cannot read script", 2},
        {{"--headless", "--script", dir.string()}, "cannot read script", 2},
        {{"--headless", "--script", loop}, "Too many levels of symbolic links", 2},
        {{"--headless", "--script", "/dev/zero"}, "line 1 is longer than 4096 bytes", 2},
        {{"--headless", "--frames-dir", file}, "cannot create '" + file + "'", 1},
        {{"--headless", "--frames-dir", file + "/frames"}, "cannot create '" + file + "/frames'", 1},
        {{"--headless", "--audio-out", file + "/out.wav"}, "cannot write '" + file + "/out.wav'", 1},
        {{"--headless", "--audio-out", (dir / "folder.ogg").string()}, "Is a directory", 1},
    };
    // This directory named like an output makes --audio-out fail with EISDIR. It is created after
    // the cases are built but before any run.
    fs::create_directories(dir / "folder.ogg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        expectRefused(run(c.args), c.code, c.mentions);
    }
}

// Rendering to "-" must give byte for byte the same WAV as rendering to a named file.
TEST(Options, RenderToStandardOutputIsTheWavFileItWouldWrite) {
    const fs::path file = scratch("stdout") / "file.wav";
    const Outcome piped = run({"--render", "-", "--seconds", "0.5"});
    ASSERT_EQ(piped.exitCode, 0) << describe(piped);
    ASSERT_EQ(run({"--render", file.string(), "--seconds", "0.5"}).exitCode, 0);
    // 0.5 s at 48000 Hz is 24000 frames of 4 bytes each, so 96000 data bytes plus the 44-byte
    // header.
    EXPECT_EQ(piped.out.size(), 44u + 24000u * 4);
    EXPECT_TRUE(piped.out == readFile(file)) << "the header states the length, as in the file";
}

// Output failures during rendering exit with 1, not the parser's 2.
TEST(Options, RenderToAnUnwritablePlaceFailsWithCode1) {
    const fs::path dir = scratch("render");
    writeFile(dir / "a-file", "x");
    fs::create_directories(dir / "folder.flac");
    // The first path lies under a regular file, so it can never be created; the second is an
    // existing directory.
    for (const fs::path& out : {dir / "a-file" / "x.wav", dir / "folder.flac"}) {
        SCOPED_TRACE(out.string());
        expectRefused(run({"--render", out.string(), "--seconds", "1"}), 1, "cannot write");
    }
}

}  // namespace
}  // namespace faults
