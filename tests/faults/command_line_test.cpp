// What the command line says about itself and how loud a run is: --help in 80 columns with
// the defaults, --version in one line, --quiet, and the refusals that protect a terminal.
#include <stdlib.h>

#include <regex>

#include "child.h"

namespace faults {
namespace {

TEST(CommandLine, HelpFitsEightyColumnsAndShowsTheDefaults) {
    const Outcome o = run({"--help"});
    ASSERT_EQ(o.exitCode, 0) << describe(o);
    std::istringstream lines(o.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t columns = 0;
        for (const unsigned char c : line) columns += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
        EXPECT_LE(columns, 80u) << line;
    }
    // The option's description, from its name to the next option, its line ends as spaces.
    const auto described = [&](const std::string& option) {
        const auto at = o.out.find("  " + option + " ");
        if (at == std::string::npos) return std::string();
        const std::string text = o.out.substr(at, o.out.find("\n  -", at + 1) - at);
        return std::regex_replace(text, std::regex("\\s+"), " ");
    };
    EXPECT_NE(described("--rate").find("(default: 48000)"), std::string::npos) << o.out;
    EXPECT_NE(described("--card-port").find("(default: 0x220)"), std::string::npos) << o.out;
    EXPECT_TRUE(std::regex_search(described("--resampler"), std::regex(R"(\(default: [a-z-]+\))"))) << o.out;
    EXPECT_NE(described("-q,--quiet"), "") << o.out;
}

TEST(CommandLine, VersionIsOneLine) {
    const Outcome o = run({"--version"});
    ASSERT_EQ(o.exitCode, 0) << describe(o);
    EXPECT_TRUE(std::regex_match(o.out, std::regex("meghivo [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << o.out;
}

TEST(CommandLine, QuietHeadlessRunKeepsTheConsoleTextToItself) {
    const fs::path dir = scratch("quiet");
    const Outcome loud = run(headlessEscapeRun(dir));
    ASSERT_TRUE(saidFarewell(loud)) << describe(loud);
    for (const char* flag : {"-q", "--quiet"}) {
        const Outcome quiet = run(headlessEscapeRun(dir, {flag}));
        EXPECT_EQ(quiet.exitCode, loud.exitCode) << describe(quiet);
        EXPECT_EQ(quiet.out, "") << flag;
        EXPECT_EQ(quiet.err, "") << flag;
    }
}

// A bare headless run ends only by a signal: it says so, once, and then runs on.
TEST(CommandLine, HeadlessWithoutAnEndSaysHowToStopIt) {
    Child child({"--headless", "--no-sound"});
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 500 && child.err().empty(); ++i) std::this_thread::sleep_for(10ms);
    const std::string err = child.err();
    EXPECT_EQ(lineCount(err), 1) << err;
    EXPECT_NE(err.find("Ctrl+C"), std::string::npos) << err;
    EXPECT_NE(err.find("--max-passes"), std::string::npos) << err;
    EXPECT_TRUE(child.running()) << "it runs until stopped";

    const Outcome quiet = run({"--headless", "--no-sound", "--max-passes", "5"});
    EXPECT_EQ(quiet.err.find("Ctrl+C"), std::string::npos) << "a run with an end says nothing of it";
}

// Binary audio on a terminal would garble it: refused before anything is rendered.
TEST(CommandLine, RenderToStandardOutputRefusesATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const fs::path err = scratch("tty") / "stderr";

    std::vector<std::string> args{kProgram, "--render", "-", "--seconds", "1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_WRONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Drained meanwhile, so a program that did write there cannot block on a full terminal.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        char sink[4096];
        while (::read(master, sink, sizeof sink) > 0) {}
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    ASSERT_TRUE(ended) << "hung writing to a terminal";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string said = readFile(err);
    EXPECT_EQ(lineCount(said), 1) << said;
    EXPECT_NE(said.find("terminal"), std::string::npos) << said;
}

}  // namespace
}  // namespace faults
