// The composer as a command: it rebuilds the committed module exactly and refuses bad scores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    int status;
    std::string errors;
};

// Runs the composer through the shell with stderr redirected to a file in the scratch directory,
// and returns the raw std::system status with that file's text. Callers quote any paths inside the
// arguments themselves.
Outcome compose(const std::string& arguments, const fs::path& scratch) {
    const fs::path errors = scratch / "stderr.txt";
    const std::string command =
        std::string("\"") + COMPOSE_EXE + "\" " + arguments + " 2> \"" + errors.string() + "\"";
    const int status = std::system(command.c_str());
    return {status, readText(errors)};
}

// Each test gets its own directory named after the test and the process id, so concurrent runs do
// not share files; TearDown removes it with everything in it.
class Composer : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ =
            fs::temp_directory_path() /
            ("music_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "_" + std::to_string(::getpid()));
        fs::create_directories(scratch_);
    }
    void TearDown() override { fs::remove_all(scratch_); }
    fs::path scratch_;
};

TEST_F(Composer, RegeneratesTheCommittedModuleByteForByte) {
    const fs::path out = scratch_ / "invitation.mod";
    const Outcome run = compose("\"" + out.string() + "\"", scratch_);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string committed = readText(fs::path(MEGHIVO_SOURCE_DIR) / "assets/music/invitation.mod");
    const std::string fresh = readText(out);
    // Sizes are compared first so a length mismatch is reported plainly; the byte comparison then
    // uses EXPECT_TRUE so a failure does not print both files.
    ASSERT_EQ(fresh.size(), committed.size());
    EXPECT_TRUE(fresh == committed) << "assets/music/invitation.mod is stale: run compose on the score";
}

// A small valid score; each case below breaks one line of it.
const std::string kGoodScore = R"(title test
instrument 1 kick 3542 64 0 kick
instrument 2 lead 6144 40 0 lead
track beat 16
0-12/4 C-3 01 ...
end
track tune 16
0 A-2 02 ...
4 C-3 02 443
end
pattern 0
0: beat*4
1: tune tune+3 tune-4 tune
end
pattern 1
0: beat*4
set 63 1 ... .. B00
end
order 0 1
)";

// Each case replaces the first occurrence of one fragment of the good score and expects a nonzero
// exit, its message, exactly one line on stderr and no output file.
TEST_F(Composer, RefusesBadScoresWithOneLineErrors) {
    struct Case {
        const char* name;
        std::string from, to, message;
    };
    const std::vector<Case> cases{
        {"note out of range", "0 A-2 02 ...", "0 A-4 02 ...", "is not C-1 .. B-3"},
        {"transposed out of range", "tune+3", "tune+20", "leaves C-1 .. B-3"},
        {"effect the player ignores", "443", "E61", "is not played"},
        {"tremolo", "443", "712", "is not played"},
        {"undefined instrument", "0 A-2 02 ...", "0 A-2 05 ...", "instrument 05 is not defined"},
        {"unknown track", "tune-4", "tunes-4", "unknown track"},
        {"too many rows", "0: beat*4", "0: beat*5", "runs past row 63"},
        {"jump skipping positions", "B00", "B05", "must lead to the next position"},
        {"break row not decimal", "B00", "D1A", "not a decimal row"},
        {"track left open", "4 C-3 02 443\nend", "4 C-3 02 443", "a track line is"},
        {"unknown voice", "lead 6144", "flute 6144", "unknown voice"},
        {"odd sample length", "6144", "6143", "is odd"},
        {"loop longer than sample", "6144", "4096", "leaves no room"},
        {"pattern never played", "order 0 1", "order 0", "never played"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string score = kGoodScore;
        // Guards against a fragment missing from the score, which would otherwise leave the score
        // unchanged and test nothing.
        const auto at = score.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        score.replace(at, c.from.size(), c.to);
        const fs::path scorePath = scratch_ / "bad.score";
        std::ofstream(scorePath) << score;
        const fs::path out = scratch_ / "bad.mod";
        const Outcome run =
            compose("--score \"" + scorePath.string() + "\" \"" + out.string() + "\"", scratch_);
        EXPECT_NE(run.status, 0) << c.name;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.name << ": " << run.errors;
        // One newline in stderr means the error fits on one line and nothing else was reported.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.name << ": " << run.errors;
        // Every case writes to the same bad.mod, so this holds only because no refused score
        // leaves a file behind.
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    // The unbroken score does compose: the cases above fail for their own reason.
    const fs::path scorePath = scratch_ / "good.score";
    std::ofstream(scorePath) << kGoodScore;
    EXPECT_EQ(compose("--score \"" + scorePath.string() + "\" \"" + (scratch_ / "good.mod").string() + "\"",
                      scratch_)
                  .status,
              0);
}

TEST_F(Composer, ReportsAMissingScore) {
    const Outcome run = compose("--score \"" + (scratch_ / "none.score").string() + "\" \"" +
                                    (scratch_ / "x.mod").string() + "\"",
                                scratch_);
    EXPECT_NE(run.status, 0);
    // A missing score must fail with its own message, not with a parse error.
    EXPECT_NE(run.errors.find("cannot open score"), std::string::npos) << run.errors;
}

}  // namespace
