// Every file the program writes is whole or absent: a full device, a file size limit, a
// refused format, a link planted in an output's place or an interrupted run never leaves a
// short file under the final name, never touches an existing one, says why in one line and
// never reports success.
#include <signal.h>

#include <functional>

#include "child.h"

namespace faults {
namespace {

// The names in a folder, temporaries included.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool holdsTemporary(const fs::path& dir) {
    for (const auto& name : names(dir))
        if (name.ends_with(".part")) return true;
    return false;
}

// The program under a file size limit of 128 KiB, the limit's signal ignored as a shell's
// `trap '' XFSZ` does: every write past it fails with EFBIG.
std::vector<std::string> limited(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "ulimit -f 256; trap '' XFSZ; exec \"$0\" \"$@\"", kProgram});
    return args;
}

std::vector<std::string> toFullStdout(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/full", kProgram});
    return args;
}

TEST(Outputs, FailuresLeaveNothingHalfWrittenAndSayWhyInOneLine) {
    const fs::path dir = scratch("outputs");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int exitCode;      // -SIGNAL: ended by that signal
        std::string says;  // in the one line on stderr
        std::function<void(const fs::path&)> before, after;
        std::string program = kProgram;
        bool headless = false;  // the invitation's own text goes to standard output
        int interruptAt = 0;    // send this signal once the output's temporary exists
    };
    const auto file = [&](const std::string& name) { return (dir / name).string(); };
    const auto full = [&](const std::string& name) {
        return [&, name](const fs::path& d) { fs::create_symlink("/dev/full", d / name); };
    };
    const auto old = [](const std::string& name) {
        return [name](const fs::path& d) { writeFile(d / name, "old"); };
    };
    const auto stillOld = [](const std::string& name) {
        return [name](const fs::path& d) { EXPECT_EQ(readFile(d / name), "old") << name; };
    };
    const auto stillFull = [](const std::string& name) {
        return [name](const fs::path& d) { EXPECT_EQ(fs::read_symlink(d / name), "/dev/full") << name; };
    };
    std::vector<Case> cases;
    // A full device behind every format: libsndfile's MP3 path used to drop the error and exit 0.
    for (const std::string ext : {"wav", "flac", "ogg", "opus", "mp3"}) {
        const std::string name = "full." + ext;
        cases.push_back({name,
                         {"--render", file(name), "--seconds", "20"},
                         1,
                         "cannot write '" + file(name) + "': No space left on device",
                         full(name),
                         stillFull(name)});
    }
    cases.push_back({"capture-full.mp3", headlessEscapeRun(dir, {"--audio-out", file("capture-full.mp3")}), 1,
                     "cannot write '" + file("capture-full.mp3") + "': No space left on device",
                     full("capture-full.mp3"), stillFull("capture-full.mp3"), kProgram, true});
    cases.push_back({"stdout-full",
                     toFullStdout({"--render", "-", "--seconds", "20"}),
                     1,
                     "cannot write to standard output: No space left on device",
                     {},
                     {},
                     "/bin/sh"});
    // Past a file size limit the old file stays as it was.
    for (const std::string name : {"limit.mp3", "limit.wav"}) {
        cases.push_back({name, limited({"--render", file(name), "--seconds", "20"}), 1,
                         "cannot write '" + file(name) + "': File too large", old(name), stillOld(name),
                         "/bin/sh"});
    }
    // A rate the encoder refuses: said before anything is opened.
    cases.push_back({"refused.opus",
                     {"--render", file("refused.opus"), "--seconds", "1", "--rate", "44100"},
                     2,
                     "Opus takes",
                     old("refused.opus"),
                     stillOld("refused.opus")});
    cases.push_back({"refused.mp3",
                     {"--render", file("refused.mp3"), "--seconds", "1", "--rate", "192000"},
                     2,
                     "MP3 takes",
                     old("refused.mp3"),
                     stillOld("refused.mp3")});
    // Frames: a link planted in the folder is replaced, not written through; a frame that
    // cannot be written ends the run.
    cases.push_back({"frames-planted",
                     {"--headless", "--frames-dir", file("planted"), "--max-passes", "5"},
                     3,
                     "stopped after 5 passes",
                     [&](const fs::path& d) {
                         fs::create_directory(d / "planted");
                         writeFile(d / "victim", "old");
                         fs::create_symlink(d / "victim", d / "planted" / "pass-00003.png");
                     },
                     [&](const fs::path& d) {
                         stillOld("victim")(d);
                         EXPECT_FALSE(fs::is_symlink(d / "planted" / "pass-00003.png"));
                         EXPECT_EQ(readFile(d / "planted" / "pass-00003.png").substr(1, 3), "PNG");
                     },
                     kProgram,
                     true});
    cases.push_back(
        {"frames-full",
         {"--headless", "--frames-dir", file("frames"), "--max-passes", "50"},
         1,
         "cannot write '" + file("frames") + "/pass-00002.png': No space left on device",
         [&](const fs::path& d) {
             fs::create_directory(d / "frames");
             fs::create_symlink("/dev/full", d / "frames" / "pass-00002.png");
         },
         [&](const fs::path& d) {
             EXPECT_EQ(names(d / "frames"),
                       (std::vector<std::string>{"pass-00000.png", "pass-00001.png", "pass-00002.png"}));
         },
         kProgram,
         true});
    // Interrupted half-way: the temporary goes, the old file stays; the run ends by the signal.
    cases.push_back({"interrupted.wav",
                     {"--render", file("interrupted.wav"), "--seconds", "20000"},
                     -SIGINT,
                     "interrupted: '" + file("interrupted.wav") + "' not written",
                     old("interrupted.wav"),
                     stillOld("interrupted.wav"),
                     kProgram,
                     false,
                     SIGINT});
    cases.push_back({"terminated.flac",
                     {"--headless", "--audio-out", file("terminated.flac"), "--max-passes", "4000000000"},
                     -SIGTERM,
                     "interrupted: '" + file("terminated.flac") + "' not written",
                     {},
                     [&](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "terminated.flac")); },
                     kProgram,
                     true,
                     SIGTERM});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before(dir);
        Child child(c.args, {}, c.program);
        ASSERT_TRUE(child.started());
        if (c.interruptAt != 0) {
            for (int i = 0; i < 2000 && child.running() && !holdsTemporary(dir); ++i)
                std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(holdsTemporary(dir)) << "the output should be on its way";
            std::this_thread::sleep_for(100ms);
            child.signal(c.interruptAt);
        }
        const Outcome o = child.finish(60s);
        if (c.exitCode < 0)
            EXPECT_EQ(o.signal, -c.exitCode) << describe(o);
        else
            EXPECT_EQ(o.exitCode, c.exitCode) << describe(o);
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        EXPECT_EQ(o.err.rfind("meghivo: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        if (!c.headless) {
            EXPECT_EQ(o.out, "");
        }
        EXPECT_FALSE(holdsTemporary(dir)) << "no temporary left behind";
        if (c.after) c.after(dir);
    }
}

}  // namespace
}  // namespace faults
