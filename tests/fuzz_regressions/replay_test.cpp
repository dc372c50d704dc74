// Every input that once made a fuzz target fail, and every committed seed, replayed through
// the target's entry point: a fault comes back as a sanitizer report or an abort here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "entry_points.h"

namespace meghivo {
namespace {

namespace fs = std::filesystem;

struct Input {
    std::string kind;  // "fixture" (it once failed) or "seed"
    std::string target;
    fs::path path;
};

using EntryPoint = void (*)(std::span<const std::uint8_t>);

struct Target {
    const char* name;
    EntryPoint run;
};

constexpr Target kTargets[] = {
    {"module", fuzz::runModule}, {"picture", fuzz::runPicture}, {"pages", fuzz::runPages},
    {"script", fuzz::runScript}, {"font", fuzz::runFont},       {"executable", fuzz::runExecutable},
};

// Collects every regular file under the fixture and seed roots, one subdirectory per target named
// after it. The error_code overload makes a missing directory yield nothing instead of throwing.
std::vector<Input> savedInputs() {
    std::vector<Input> inputs;
    const fs::path source = MEGHIVO_SOURCE_DIR;
    for (const auto& [kind, root] :
         {std::pair{"fixture", source / "tests/fixtures/fuzz"}, std::pair{"seed", source / "fuzz/seeds"}}) {
        for (const Target& t : kTargets) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(root / t.name, ec)) {
                if (entry.is_regular_file()) inputs.push_back({kind, t.name, entry.path()});
            }
        }
    }
    // Sorting by path keeps the instantiated tests, and so their names, in the same order from run
    // to run, whatever order the directories list in.
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    return inputs;
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Replay : public ::testing::TestWithParam<Input> {};

// Nothing is checked on the result: the test passes if the entry point returns, and fails through
// a sanitizer report or an abort.
TEST_P(Replay, RunsCleanly) {
    const Input& input = GetParam();
    const auto bytes = readAll(input.path);
    const auto target = std::find_if(std::begin(kTargets), std::end(kTargets),
                                     [&](const Target& t) { return input.target == t.name; });
    ASSERT_NE(target, std::end(kTargets));
    target->run(bytes);
}

INSTANTIATE_TEST_SUITE_P(Saved, Replay, ::testing::ValuesIn(savedInputs()), [](const auto& info) {
    // A seed file "font/a-1.txt" gives "seed_font_a_1". Characters other than letters and digits
    // become '_', as parameterized test names allow only those.
    std::string name = info.param.kind + "_" + info.param.target + "_" + info.param.path.stem().string();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// The replay is only worth something if it finds the inputs.
TEST(Replay, FindsTheSavedInputs) {
    // Without this check, a target whose directories are empty or misnamed would simply add no
    // tests, and the suite would still pass.
    const auto inputs = savedInputs();
    for (const Target& t : kTargets) {
        const bool any =
            std::any_of(inputs.begin(), inputs.end(), [&](const Input& i) { return i.target == t.name; });
        EXPECT_TRUE(any) << "no saved input for " << t.name;
    }
}

}  // namespace
}  // namespace meghivo
