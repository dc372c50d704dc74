// The compiler as the build runs it: output file, and one error line with exit code 2.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode;
    std::string output;
};

// Runs the compiler through the shell with stderr folded into stdout, so one string holds
// everything it printed. If popen fails, or the process did not exit normally, exitCode is -1.
RunResult run(const std::string& arguments) {
    const std::string command = std::string(FONTC_EXE) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Creates the directory under the build tree on each call, so callers can write there at once.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(MEGHIVO_BINARY_DIR) / "tests" / "font" / "scratch";
    fs::create_directories(dir);
    return dir / name;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FontcCommand, WritesTheTable) {
    const fs::path out = scratch("font.bin");
    // Removing the old output first keeps a stale file from an earlier run from passing the size
    // check.
    fs::remove(out);
    const RunResult result = run(std::string(MEGHIVO_SOURCE_DIR) + "/assets/font/font.txt " + out.string());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "");
    const std::string table = readAll(out);
    // 2560 bytes is 256 codes times 10 rows, in the 256 * row + code layout.
    ASSERT_EQ(table.size(), 2560u);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(static_cast<unsigned char>(table[256 * r + 0x7C]), 0xFF);
}

TEST(FontcCommand, FaultsGiveOneLineAndExitCode2) {
    const fs::path source = scratch("broken.txt");
    std::ofstream(source) << "; broken\ncode 0x41\n........\n";
    const fs::path out = scratch("broken.bin");
    struct Case {
        std::string arguments;
        std::string expected;
    };
    const Case cases[] = {
        {source.string() + " " + out.string(), source.string() + ":4: code 0x41 has 1 rows, expected 10\n"},
        {"--specimen " + out.string() + " " + source.string(), source.string() + ":4: "},
        {scratch("missing.txt").string() + " " + out.string(), "missing.txt: cannot open for reading\n"},
        {scratch("").string() + " " + out.string(), ": is a directory"},
        {"only-one-argument", "usage: fontc"},
    };
    for (const Case& c : cases) {
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.arguments;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
        // Each fault must print exactly one line.
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    }
}

}  // namespace
