/*
 * Exercises OutputFile, which writes to a temporary beside the target and puts it under the
 * target's name only on commit. Until then the old file or link stays visible, and a file dropped
 * without commit leaves neither change nor temporary, even after a move. Failures report the path
 * followed by the system's reason, and a device is written through rather than replaced. printable
 * turns control bytes in a name into visible escapes and keeps UTF-8 letters.
 */
#include "host/output_file.h"

#include "host/console.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using meghivo::host::OutputFile;

// The folder is unique to this process and emptied first, so names() sees only what the test
// makes.
fs::path freshFolder(const std::string& name) {
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("meghivo-output-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Only the named files: no temporary left beside them.
std::vector<std::string> names(const fs::path& dir) {
    // Sorted, so the comparison does not depend on directory order.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A link planted at the target must be replaced by a regular file on commit, and the file it
// pointed to must stay unchanged.
TEST(OutputFile, CommitReplacesTheNameAndAPlantedLinkWithoutTouchingWhatItPointedTo) {
    const fs::path dir = freshFolder("commit");
    put(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", dir / "out.bin");
    OutputFile f = OutputFile::create((dir / "out.bin").string());
    ASSERT_TRUE(f.ok()) << f.error();
    // Seeking back over bytes still buffered, as a header fixed at the end is written.
    ASSERT_TRUE(f.write("xxxxBODY", 8));
    // Seeking back and writing "HEAD" overwrites "xxxx" in place, so the size stays at 8.
    EXPECT_EQ(f.seek(0, SEEK_SET), 0);
    ASSERT_TRUE(f.write("HEAD", 4));
    EXPECT_EQ(f.size(), 8);
    EXPECT_EQ(contents(dir / "out.bin"), "keep me") << "visible before the commit";
    ASSERT_TRUE(f.commit()) << f.error();
    EXPECT_FALSE(fs::is_symlink(dir / "out.bin"));
    EXPECT_EQ(contents(dir / "out.bin"), "HEADBODY");
    EXPECT_EQ(contents(dir / "victim"), "keep me");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"out.bin", "victim"}));
}

TEST(OutputFile, AnUncommittedFileLeavesTheOldOneAndNoTemporary) {
    const fs::path dir = freshFolder("abort");
    put(dir / "old.bin", "old");
    {
        OutputFile f = OutputFile::create((dir / "old.bin").string());
        ASSERT_TRUE(f.write(std::string(200000, 'n').data(), 200000));
        // Only the moved-to object discards the temporary, when it leaves the scope without a
        // commit.
        OutputFile moved = std::move(f);  // the temporary follows the move, and goes once
    }
    EXPECT_EQ(contents(dir / "old.bin"), "old");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"old.bin"}));
}

TEST(OutputFile, FailuresNameThePathAndTheSystemsReason) {
    const fs::path dir = freshFolder("fail");
    // /dev/full opens but refuses writes with no space left, so that failure shows up at write or
    // commit.
    fs::create_symlink("/dev/full", dir / "full.bin");
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        std::string reason;
    };
    for (const Case& c : {Case{dir / "full.bin", "No space left on device"},
                          Case{dir / "missing" / "x.bin", "No such file or directory"},
                          Case{dir / "folder", "Is a directory"}}) {
        OutputFile f = OutputFile::create(c.path.string());
        const std::string block(100000, 'x');
        // Writes only if creation worked. Commit must fail in every case, and must not replace the
        // device link.
        if (f.ok()) f.write(block.data(), block.size());
        EXPECT_FALSE(f.commit()) << c.path;
        EXPECT_EQ(f.error(), c.path.string() + ": " + c.reason);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "full.bin")) << "a device is written through, not replaced";
    EXPECT_EQ(names(dir), (std::vector<std::string>{"folder", "full.bin"}));
}

TEST(OutputFile, PrintableEscapesWhatWouldDriveATerminal) {
    using meghivo::host::printable;
    EXPECT_EQ(printable("plain/árvíztűrő.wav"), "plain/árvíztűrő.wav");
    EXPECT_EQ(printable("\x1b]0;TITLE\x07"), "\\e]0;TITLE\\x07");
    EXPECT_EQ(printable("a\nb\tc\x7f"), "a\\nb\\tc\\x7F");
    EXPECT_EQ(printable("\xc2\x9b"
                        "2J"),
              "\\u009B2J");
}

}  // namespace
