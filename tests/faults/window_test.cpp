// The window front end without its devices: no display at all, and a display without any
// audio device, where the program takes the no-card path and waits for a key in its window.
#include <cmath>
#include <cstring>

#include "child.h"

namespace faults {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kXdotool = "/usr/bin/xdotool";

TEST(Window, NoDisplayGivesOneLineAndAFailureCode) {
    const fs::path dir = scratch("no-display");
    const std::optional<std::string> drivers[] = {std::nullopt, "bogus"};
    for (const auto& driver : drivers) {
        SCOPED_TRACE(driver.value_or("SDL_VIDEODRIVER unset"));
        // A login session without a display server: its runtime folder, but nothing in it.
        const Outcome o = run({},
                              {{"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"XDG_RUNTIME_DIR", dir.string()},
                               {"SDL_VIDEODRIVER", driver}},
                              10s);
        ASSERT_TRUE(o.exitCode.has_value()) << describe(o);
        EXPECT_NE(*o.exitCode, 0) << describe(o);
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        EXPECT_EQ(o.err.rfind("meghivo: cannot open a display", 0), 0u) << o.err;
        EXPECT_EQ(o.out, "") << "nothing runs before the display is there";
    }
}

// A private X server for one test; its display number comes back on its stdout.
class VirtualDisplay {
public:
    VirtualDisplay()
        : server_({"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, kXvfb) {
        if (server_.waitForOutput("\n", 10s)) {
            const std::string number = server_.out();
            display_ = ":" + number.substr(0, number.find('\n'));
        }
    }
    const std::string& display() const { return display_; }
    // xdotool against this display; true when it succeeded.
    bool xdotool(const std::vector<std::string>& args) {
        const Outcome o = run(args, {{"DISPLAY", display_}}, 10s, kXdotool);
        return o.exitCode == 0;
    }

private:
    Child server_;
    std::string display_;
};

TEST(Window, NoAudioDeviceTakesTheNoCardPathAndWaitsForAKey) {
    if (!fs::exists(kXvfb) || !fs::exists(kXdotool))
        GTEST_SKIP() << "needs Xvfb and xdotool (apt-get install xvfb xdotool)";
    VirtualDisplay x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

    Child program({}, {{"DISPLAY", x.display()},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"SDL_VIDEODRIVER", "x11"},
                       {"SDL_AUDIODRIVER", "nonexistent"}});
    ASSERT_TRUE(program.waitForOutput("Gravis Ultrasound haven't found. No music.\nPress a key...\n", 15s))
        << program.out() << program.err();
    ASSERT_TRUE(x.xdotool({"search", "--sync", "--onlyvisible", "--name", "meghivo"}))
        << "no window for the notice";
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(program.running()) << "the notice waits for a key";
    EXPECT_EQ(program.out().find("Be There"), std::string::npos);

    // A key answers the wait; Esc then leaves. Esc is repeated until the program ends, as
    // the window may take a moment to come back from the notice to the picture.
    ASSERT_TRUE(x.xdotool(
        {"search", "--onlyvisible", "--name", "meghivo", "windowfocus", "--sync", "key", "Return"}));
    for (int i = 0; i < 30 && program.running(); ++i) {
        std::this_thread::sleep_for(300ms);
        x.xdotool({"search", "--onlyvisible", "--name", "meghivo", "windowfocus", "--sync", "key", "Escape"});
    }
    const Outcome o = program.finish(15s);
    EXPECT_EQ(o.exitCode, 0) << describe(o);
    EXPECT_TRUE(saidFarewell(o)) << describe(o);
}

// The window's sound through a real SDL audio device: SDL's disk driver writes what the
// device is given, which must be the music converted to 48 kHz, audible and continuous.
TEST(Window, TheMusicReachesTheAudioDevice) {
    if (!fs::exists(kXvfb) || !fs::exists(kXdotool))
        GTEST_SKIP() << "needs Xvfb and xdotool (apt-get install xvfb xdotool)";
    VirtualDisplay x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const fs::path raw = scratch("device") / "device.raw";
    fs::remove(raw);

    Child program({}, {{"DISPLAY", x.display()},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"SDL_VIDEODRIVER", "x11"},
                       {"SDL_AUDIODRIVER", "disk"},
                       {"SDL_DISKAUDIOFILE", raw.string()}});
    ASSERT_TRUE(x.xdotool({"search", "--sync", "--onlyvisible", "--name", "meghivo"})) << "no window";
    std::this_thread::sleep_for(4s);
    for (int i = 0; i < 30 && program.running(); ++i) {
        x.xdotool({"search", "--onlyvisible", "--name", "meghivo", "windowfocus", "--sync", "key", "Escape"});
        std::this_thread::sleep_for(300ms);
    }
    const Outcome o = program.finish(15s);
    EXPECT_EQ(o.exitCode, 0) << describe(o);

    // 16-bit stereo at 48 kHz; the second second is well inside the music.
    const std::string bytes = readFile(raw);
    ASSERT_GE(bytes.size(), 2u * 48000 * 4) << "less than two seconds reached the device";
    double sum = 0;
    int longestSilence = 0, silence = 0;
    for (std::size_t at = 48000 * 4; at < 2 * 48000 * 4; at += 2) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + at, 2);
        sum += static_cast<double>(s) * s;
        silence = s == 0 ? silence + 1 : 0;
        longestSilence = std::max(longestSilence, silence);
    }
    EXPECT_GT(std::sqrt(sum / 96000), 300.0) << "the music is audible";
    EXPECT_LT(longestSilence, 200) << "no gaps in the stream";
}

}  // namespace
}  // namespace faults
