/*
 * Runs the mkpicture command-line tool as a child process and checks its files and its error
 * reporting. `runTool` runs the binary named by `MKPICTURE_PATH` through the shell, sends stderr
 * to a file in the scratch directory, and returns the exit status and that text. Each test gets a
 * fresh scratch directory from the fixture, which removes it afterwards. The ILBM output is
 * compared byte for byte with an in-process `encodeIlbm`, and the PNG previews are checked through
 * their IHDR dimensions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "artwork.h"
#include "ilbm.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string stderrText;
};

ToolRun runTool(const std::string& args, const fs::path& scratch) {
    const fs::path errors = scratch / "stderr.txt";
    // Stderr goes to a file so the test can read the message after the process ends.
    const std::string command = std::string(MKPICTURE_PATH) + " " + args + " 2>" + errors.string();
    const int raw = std::system(command.c_str());
    std::ifstream in(errors);
    // The raw `system` result is a wait status, so `WEXITSTATUS` extracts the exit code. A child
    // that did not exit normally is reported as -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

unsigned pngDimension(const std::vector<unsigned char>& png, std::size_t at) {
    // PNG stores IHDR width and height as big-endian 32-bit values.
    return unsigned{png[at]} << 24 | unsigned{png[at + 1]} << 16 | unsigned{png[at + 2]} << 8 | png[at + 3];
}

class MkpictureTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name combines the random seed and the test name, so each test gets its own
        // directory.
        scratch = fs::temp_directory_path() /
                  ("mkpicture-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first removes any leftover from an earlier run with the same name.
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override { fs::remove_all(scratch); }
    fs::path scratch;
};

TEST_F(MkpictureTool, WritesThePictureAndBothPreviews) {
    const ToolRun run =
        runTool((scratch / "p.ilbm").string() + " --preview " + (scratch / "p.png").string(), scratch);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");
    const auto expected = picture::encodeIlbm(picture::drawInvitation(), picture::invitationPalette());
    EXPECT_EQ(readFile(scratch / "p.ilbm"), std::vector<unsigned char>(expected.begin(), expected.end()));
    // Besides the named preview, the tool also writes "p-tall.png", which is twice as tall: 400
    // rows instead of 200.
    for (const auto& [name, height] : {std::pair{"p.png", 200u}, std::pair{"p-tall.png", 400u}}) {
        const auto png = readFile(scratch / name);
        ASSERT_GT(png.size(), 24u) << name;
        // In a PNG file, the 8-byte signature and the 4-byte chunk length come before the first
        // chunk type, so IHDR sits at 12 to 15, width at 16 and height at 20.
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR") << name;
        EXPECT_EQ(pngDimension(png, 16), 640u) << name;
        EXPECT_EQ(pngDimension(png, 20), height) << name;
    }
}

TEST_F(MkpictureTool, BadUseGivesOneLineAndAFailingStatus) {
    const std::string missingDir = (scratch / "no" / "such" / "dir").string();
    const std::vector<std::string> cases = {
        "",                                                                     // no output named
        missingDir + "/p.ilbm",                                                 // output unwritable
        (scratch / "p.ilbm").string() + " --preview " + missingDir + "/p.png",  // preview unwritable
        (scratch / "p.ilbm").string() + " --frobnicate",                        // unknown option
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        const ToolRun run = runTool(args, scratch);
        EXPECT_NE(run.status, 0);
        ASSERT_FALSE(run.stderrText.empty());
        // `rfind` with position 0 checks for the "mkpicture: " prefix only at the start.
        EXPECT_EQ(run.stderrText.rfind("mkpicture: ", 0), 0u) << run.stderrText;
        // The first newline must be the last character, so the message is exactly one line ending
        // in a newline.
        EXPECT_EQ(run.stderrText.find('\n'), run.stderrText.size() - 1) << run.stderrText;
    }
}

}  // namespace
