// The built program run as a user runs it: its own process, stdin from /dev/null, stdout and
// stderr captured, a chosen environment, and a deadline after which it counts as hung.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace faults {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kProgram = MEGHIVO_BINARY_DIR "/meghivo";

// A fresh folder for one test's files.
inline fs::path scratch(const std::string& name) {
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("meghivo-faults-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    std::optional<int> exitCode;  // unset: killed by a signal or by the deadline
    int signal = 0;
    bool hung = false;
    std::string out, err;
};

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class Child {
public:
    Child(const std::vector<std::string>& args, const EnvChanges& env = {},
          const std::string& program = kProgram) {
        const fs::path dir = scratch("child-" + std::to_string(++serial()));
        outPath_ = dir / "stdout";
        errPath_ = dir / "stderr";
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (!env.contains(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
        }
        for (const auto& [name, value] : env)
            if (value) envStrings.push_back(name + "=" + *value);
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // Asked first, so a server can clean up its lock file; forced if it does not go.
        if (!poll()) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && poll(); ++i) std::this_thread::sleep_for(10ms);
        if (poll()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return started_; }
    // True while the child still runs.
    bool running() { return poll(); }
    // Sends a signal, as a terminal's Ctrl+C or a service manager would.
    void signal(int sig) {
        if (poll()) ::kill(pid_, sig);
    }
    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }

    // True once stdout holds `text`; false if the child ended or the time ran out first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (out().find(text) != std::string::npos) return true;
            if (!poll()) return out().find(text) != std::string::npos;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Waits for the end; past the deadline the child is killed and counts as hung.
    Outcome finish(std::chrono::milliseconds timeout) {
        Outcome o;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        if (started_ && !finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            finished_ = true;
            o.hung = true;
        } else if (started_ && WIFEXITED(status_)) {
            o.exitCode = WEXITSTATUS(status_);
        } else if (started_ && WIFSIGNALED(status_)) {
            o.signal = WTERMSIG(status_);
        }
        o.out = out();
        o.err = err();
        return o;
    }

private:
    bool poll() {
        if (!started_ || finished_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) finished_ = true;
        return !finished_;
    }
    static int& serial() {
        static int n = 0;  // per test process, only to keep capture files apart
        return n;
    }

    pid_t pid_ = -1;
    int status_ = 0;
    bool started_ = false;
    bool finished_ = false;
    fs::path outPath_, errPath_;
};

inline Outcome run(const std::vector<std::string>& args, const EnvChanges& env = {},
                   std::chrono::milliseconds timeout = 20s, const std::string& program = kProgram) {
    Child child(args, env, program);
    EXPECT_TRUE(child.started()) << "cannot start " << program;
    return child.finish(timeout);
}

inline int lineCount(const std::string& text) {
    int n = 0;
    for (const char c : text) n += c == '\n';
    return n;
}

// What a user sees in a terminal: the exit, and both streams.
inline std::string describe(const Outcome& o) {
    std::ostringstream s;
    if (o.hung)
        s << "hung (killed at the deadline)";
    else if (o.exitCode)
        s << "exit " << *o.exitCode;
    else
        s << "killed by signal " << o.signal;
    s << "\n--- stdout:\n" << o.out << "\n--- stderr:\n" << o.err;
    return s.str();
}

// The farewell box, as the terminal shows it.
inline bool saidFarewell(const Outcome& o) { return o.out.find("│ Be There ! │") != std::string::npos; }

// A headless run that presses Esc soon after the fade-in starts.
inline std::vector<std::string> headlessEscapeRun(const fs::path& dir, std::vector<std::string> extra = {}) {
    const fs::path script = dir / "esc.txt";
    writeFile(script, "20 key esc down\n21 key esc up\n");
    std::vector<std::string> args{"--headless", "--script", script.string(), "--max-passes", "2000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace faults
