// The window front end without its devices: no display at all, and a display without any
// audio device, where the program takes the no-card path and waits for a key in its window.
// Then a user's hands on a virtual display: keys, drags with and without warping, the wheel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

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
    bool xdotool(const std::vector<std::string>& args) { return xdotoolOutput(args).has_value(); }
    std::optional<std::string> xdotoolOutput(const std::vector<std::string>& args) {
        const Outcome o = run(args, {{"DISPLAY", display_}}, 10s, kXdotool);
        if (o.exitCode != 0) return std::nullopt;
        return o.out;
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
    // The emulated notice alone would not say that the host's device is to blame.
    EXPECT_NE(program.err().find("meghivo: cannot open the host's audio"), std::string::npos)
        << program.err();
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

// What the program reports after a pass that changed something (MEGHIVO_TRACE_PASSES).
struct Traced {
    int pass = -1, scroll = -1, max = -1, page = -1, language = -1, x = -1, y = -1, drag = -1;
};

std::optional<Traced> lastTrace(const std::string& err) {
    const auto at = err.rfind("pass ");
    if (at == std::string::npos) return std::nullopt;
    Traced t;
    if (std::sscanf(err.c_str() + at, "pass %d scroll %d max %d page %d language %d pointer %d %d drag %d",
                    &t.pass, &t.scroll, &t.max, &t.page, &t.language, &t.x, &t.y, &t.drag) != 8)
        return std::nullopt;
    return t;
}

// The invitation in a window on its own virtual display, without a card, past its notice.
class WindowRun : public ::testing::Test {
protected:
    void start(const EnvChanges& extra = {}) {
        if (!fs::exists(kXvfb) || !fs::exists(kXdotool))
            GTEST_SKIP() << "needs Xvfb and xdotool (apt-get install xvfb xdotool)";
        x_ = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
        EnvChanges env{{"DISPLAY", x_->display()},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"SDL_VIDEODRIVER", "x11"},
                       {"MEGHIVO_TRACE_PASSES", "1"}};
        env.insert(extra.begin(), extra.end());
        program_ = std::make_unique<Child>(std::vector<std::string>{"--no-sound"}, env);
        ASSERT_TRUE(program_->waitForOutput("Press a key...", 15s)) << program_->err();
        const auto id = x_->xdotoolOutput({"search", "--sync", "--onlyvisible", "--name", "meghivo"});
        ASSERT_TRUE(id.has_value()) << "no window";
        window_ = id->substr(0, id->find('\n'));
        ASSERT_TRUE(x_->xdotool({"windowfocus", "--sync", window_}));
    }
    void TearDown() override {
        if (program_ && program_->running()) {
            for (int i = 0; i < 30 && program_->running(); ++i) {
                key("Escape");
                std::this_thread::sleep_for(200ms);
            }
            const Outcome o = program_->finish(15s);
            EXPECT_EQ(o.exitCode, 0) << describe(o);
        }
    }

    bool key(const std::string& name, const char* action = "key") {
        return x_->xdotool({action, "--window", window_, name});
    }
    bool xdotool(const std::vector<std::string>& args) { return x_->xdotool(args); }
    // Window coordinates of a screen pixel: the 640 x 200 screen is shown at 4:3.
    std::vector<std::string> windowPoint(int column, int row) {
        const auto geometry = x_->xdotoolOutput({"getwindowgeometry", "--shell", window_}).value_or("");
        int width = 0, height = 0;
        const auto w = geometry.find("WIDTH="), h = geometry.find("HEIGHT=");
        if (w != std::string::npos) width = std::stoi(geometry.substr(w + 6));
        if (h != std::string::npos) height = std::stoi(geometry.substr(h + 7));
        const double scale = std::min(width / 640.0, height / 480.0);
        const double left = (width - 640 * scale) / 2, top = (height - 480 * scale) / 2;
        return {std::to_string(static_cast<int>(left + (column + 0.5) * scale)),
                std::to_string(static_cast<int>(top + (row + 0.5) * 2.4 * scale))};
    }
    bool moveTo(int column, int row) {
        const auto p = windowPoint(column, row);
        return xdotool({"mousemove", "--window", window_, p[0], p[1]});
    }
    std::string pointerLocation() { return x_->xdotoolOutput({"getmouselocation"}).value_or(""); }

    // The program's warp reaches the X server a moment after its trace line: poll for it.
    std::string pointerLocationOnceAt(const std::string& expected, std::chrono::milliseconds timeout = 5s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::string at = pointerLocation();
        while (at != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            at = pointerLocation();
        }
        return at;
    }

    // Polls the trace until `ok` holds; a loaded machine may take a while.
    std::optional<Traced> waitFor(const std::function<bool(const Traced&)>& ok,
                                  std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::optional<Traced> t;
        while (std::chrono::steady_clock::now() < end) {
            t = lastTrace(program_->err());
            if (t && ok(*t)) return t;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "last trace: "
                      << (t ? std::to_string(t->pass) + " scroll " + std::to_string(t->scroll) : "none")
                      << "\n"
                      << program_->err().substr(program_->err().size() > 600 ? program_->err().size() - 600
                                                                             : 0);
        return std::nullopt;
    }

    // Past the notice, then a press on a gadget held until the page shows: a tap shorter
    // than a frame could fall between two polls.
    void openCompetitions() {
        ASSERT_TRUE(key("a"));
        ASSERT_TRUE(waitFor([](const Traced& t) { return t.pass >= 0; }));
        ASSERT_TRUE(moveTo(10, 170));
        ASSERT_TRUE(xdotool({"mousedown", "1"}));
        ASSERT_TRUE(waitFor([](const Traced& t) { return t.page == 0; }));
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        ASSERT_TRUE(waitFor([](const Traced& t) { return t.max == 24000 && t.scroll == 0; }));
    }

    // Presses the left button in the text and waits until the program drags; gives where the
    // host pointer was at the press.
    std::string beginDrag(int column, int row) {
        EXPECT_TRUE(moveTo(column, row));
        EXPECT_TRUE(waitFor([&](const Traced& t) { return t.x == column && t.y == row; }));
        const std::string at = pointerLocation();
        EXPECT_TRUE(xdotool({"mousedown", "1"}));
        EXPECT_TRUE(waitFor([](const Traced& t) { return t.drag == 1; }));
        return at;
    }

    // The host's pixels are not whole rows (3.6 pixels a row here): a move may end a row short.
    static std::function<bool(const Traced&)> scrolledRows(int rows) {
        return [rows](const Traced& t) { return std::abs(t.scroll - rows * 80) <= 80; };
    }

    std::unique_ptr<VirtualDisplay> x_;
    std::unique_ptr<Child> program_;
    std::string window_;
};

TEST_F(WindowRun, TheNoticeWaitsForAKeyWithAKeyCode) {
    start();
    if (IsSkipped()) return;
    for (const char* modifier : {"shift", "ctrl", "alt"}) ASSERT_TRUE(key(modifier));
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(xdotool({"click", "3"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(lastTrace(program_->err()).has_value()) << "still waiting: " << program_->err();
    ASSERT_TRUE(key("a"));
    EXPECT_TRUE(waitFor([](const Traced& t) { return t.pass >= 0; }));
}

TEST_F(WindowRun, DragByRelativeMotionScrollsAndPutsThePointerBack) {
    start();
    if (IsSkipped()) return;
    openCompetitions();
    const std::string atStart = beginDrag(300, 60);
    // The host pointer is moved back to row 100 after every poll: only its travel counts.
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "0", "72"}));  // 20 rows at 3.6 pixels a row
    EXPECT_TRUE(waitFor(scrolledRows(20)));
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "0", "-36"}));
    EXPECT_TRUE(waitFor(scrolledRows(10)));
    const int before = lastTrace(program_->err()).value_or(Traced{}).scroll;
    // Down to the screen's edge: a poll moves at most 100 rows, as the driver's range allows.
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "0", "5000"}));
    EXPECT_TRUE(waitFor([before](const Traced& t) { return t.scroll == before + 100 * 80; }));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    const auto end = waitFor([](const Traced& t) { return t.drag == 0; });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->x, 300);
    EXPECT_EQ(end->y, 60);
    EXPECT_EQ(pointerLocationOnceAt(atStart), atStart) << "the host pointer is back where the drag began";
}

TEST_F(WindowRun, DragByAbsoluteMotionWithWarpingOff) {
    start({{"MEGHIVO_NO_WARP", "1"}});
    if (IsSkipped()) return;
    openCompetitions();
    beginDrag(300, 60);
    ASSERT_TRUE(moveTo(300, 80));
    EXPECT_TRUE(waitFor(scrolledRows(20)));
    ASSERT_TRUE(moveTo(300, 70));
    EXPECT_TRUE(waitFor(scrolledRows(10)));
    const std::string held = pointerLocation();
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(waitFor([](const Traced& t) { return t.drag == 0; }));
    EXPECT_EQ(pointerLocation(), held) << "nothing moved the host pointer";
    // Outside the drag the software pointer follows the host pointer again.
    ASSERT_TRUE(moveTo(200, 120));
    const int scroll = lastTrace(program_->err()).value_or(Traced{}).scroll;
    EXPECT_TRUE(
        waitFor([scroll](const Traced& t) { return t.x == 200 && t.y == 120 && t.scroll == scroll; }));
}

// At 960 x 720 a picture row is 3.6 window rows: whole blocks of 3, then a smooth scale of
// 1.2 for the rest, so between two rows of the picture lie at most two blended window rows.
// A plain linear scale ramps over three or four; nearest neighbour never blends.
TEST_F(WindowRun, ThePictureIsScaledInWholeRowsThenSmoothly) {
    start();
    if (IsSkipped()) return;
    ASSERT_TRUE(key("a"));
    ASSERT_TRUE(waitFor([](const Traced& t) { return t.pass >= 0; }));
    std::this_thread::sleep_for(2500ms);  // the title page faded in
    const Outcome shot = run({"-window", window_, "-depth", "8", "ppm:-"}, {{"DISPLAY", x_->display()}}, 10s,
                             "/usr/bin/import");
    ASSERT_EQ(shot.exitCode, 0) << shot.err;
    int width = 0, height = 0, maxValue = 0, header = 0;
    ASSERT_EQ(std::sscanf(shot.out.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &header), 3);
    ASSERT_EQ(width, 960);
    ASSERT_EQ(height, 720);
    ASSERT_EQ(maxValue, 255);
    const auto pixel = [&](int x, int y) { return shot.out.substr(header + 1 + 3 * (y * width + x), 3); };
    // The longest run of window rows each unlike the one above, over every seventh column.
    int longest = 0;
    bool blended = false;
    for (int x = 0; x < width; x += 7) {
        int run = 0;
        for (int y = 1; y < height; ++y) {
            run = pixel(x, y) != pixel(x, y - 1) ? run + 1 : 0;
            longest = std::max(longest, run);
            blended = blended || run >= 2;
        }
    }
    EXPECT_LE(longest, 3) << "a soft ramp between picture rows";
    EXPECT_TRUE(blended) << "no smooth step at all";
}

TEST_F(WindowRun, TheWheelScrollsALineANotch) {
    start();
    if (IsSkipped()) return;
    openCompetitions();
    ASSERT_TRUE(moveTo(300, 100));
    const struct {
        const char* button;  // 5 turns towards the user, 4 away
        int clicks;
        int rows;
    } steps[] = {{"5", 2, 20}, {"4", 1, 10}, {"4", 3, 0}};
    for (const auto& s : steps) {
        for (int i = 0; i < s.clicks; ++i) ASSERT_TRUE(xdotool({"click", s.button}));
        EXPECT_TRUE(waitFor([&](const Traced& t) { return t.scroll == s.rows * 80; }))
            << s.button << " x" << s.clicks;
    }
}

TEST_F(WindowRun, AnotherKeyStopsAHeldCursorKey) {
    start();
    if (IsSkipped()) return;
    openCompetitions();
    ASSERT_TRUE(key("Down", "keydown"));
    ASSERT_TRUE(waitFor([](const Traced& t) { return t.scroll >= 10 * 80; }));
    ASSERT_TRUE(key("a"));
    // Still for half a second (35 passes) before the end of the page: a held key alone would
    // go on to the end in four seconds.
    std::optional<Traced> before, after = lastTrace(program_->err());
    for (int i = 0; i < 20 && (!before || !after || before->scroll != after->scroll); ++i) {
        before = after;
        std::this_thread::sleep_for(500ms);
        after = lastTrace(program_->err());
    }
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->scroll, before->scroll);
    EXPECT_LT(after->scroll, 24000) << "stopped before the end of the page";
    ASSERT_TRUE(key("Down", "keyup"));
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
