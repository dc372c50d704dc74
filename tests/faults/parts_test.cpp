// The window and the video are parts the program loads only when a run needs them: a copy of
// the program laid out as installed finds them relative to itself, and one whose part is
// missing, broken or from another build says so in one line and fails, while the runs that
// need no part still work.
#include "child.h"

namespace faults {
namespace {

struct Layout {
    fs::path program, parts;
};

// The program as installed below `root`, with only the parts named copied beside it.
Layout installedCopy(const std::string& name) {
    const fs::path root = scratch(name);
    Layout layout{root / "games" / "meghivo", (root / "games" / MEGHIVO_PART_FOLDER).lexically_normal()};
    fs::create_directories(layout.program.parent_path());
    fs::create_directories(layout.parts);
    fs::copy_file(kProgram, layout.program);
    return layout;
}

std::vector<std::string> videoRun(const fs::path& dir) {
    return {"--headless", "--max-passes", "3", "-q", "--video", (dir / "out.mkv").string()};
}

// Loaded, a window part without a display gets as far as asking for one.
const EnvChanges kNoDisplay{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};

TEST(Parts, TheInstalledLayoutFindsThemRelativeToTheProgram) {
    const Layout layout = installedCopy("installed");
    for (const char* part : {"meghivo-window.so", "meghivo-video.so"})
        fs::copy_file(fs::path(MEGHIVO_BINARY_DIR) / part, layout.parts / part);
    const fs::path dir = layout.program.parent_path();

    const Outcome video = run(videoRun(dir), {}, 60s, layout.program);
    EXPECT_EQ(video.exitCode, 3) << describe(video);  // stopped by --max-passes
    EXPECT_GT(fs::file_size(dir / "out.mkv"), 0u);

    EnvChanges noDisplay = kNoDisplay;
    noDisplay["XDG_RUNTIME_DIR"] = dir.string();  // a session's folder, with no display in it
    const Outcome window = run({}, noDisplay, 10s, layout.program);
    EXPECT_EQ(window.exitCode, 1) << describe(window);
    EXPECT_EQ(window.err.rfind("meghivo: cannot open a display", 0), 0u) << window.err;
}

TEST(Parts, AMissingBrokenOrForeignPartIsOneLineAndAFailure) {
    struct Case {
        const char* name;
        const char* file;     // the part's file name
        std::string content;  // copied from this file; "": no file at all, "-": an empty file
        std::string reason;   // inside the line's brackets; for a missing one, the folders looked in
    };
    const fs::path built(MEGHIVO_BINARY_DIR);
    const Case cases[] = {
        {"missing", "meghivo-window.so", "", ""},
        {"missing", "meghivo-video.so", "", ""},
        {"empty", "meghivo-window.so", "-", "is not meghivo's window part"},
        {"not-a-library", "meghivo-video.so", MEGHIVO_SOURCE_DIR "/README.md", "is not meghivo's video part"},
        {"the-other-part", "meghivo-window.so", (built / "meghivo-video.so").string(),
         "is not meghivo's window part"},
        {"the-other-part", "meghivo-video.so", (built / "meghivo-window.so").string(),
         "is not meghivo's video part"},
        {"another-build", "meghivo-window.so", MEGHIVO_OTHER_BUILD_PART, "is from another build of meghivo"},
        {"another-build", "meghivo-video.so", MEGHIVO_OTHER_BUILD_PART, "is from another build of meghivo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.file);
        const Layout layout = installedCopy(std::string(c.name) + "-" + c.file);
        const bool window = std::string(c.file) == "meghivo-window.so";
        const fs::path dir = layout.program.parent_path();
        std::string reason = c.reason;
        if (c.content == "-")
            writeFile(layout.parts / c.file, "");
        else if (!c.content.empty())
            fs::copy_file(c.content, layout.parts / c.file);
        else
            reason = "not in '" + dir.string() + "' or '" + layout.parts.string() + "')";

        const Outcome o =
            run(window ? std::vector<std::string>{} : videoRun(dir), kNoDisplay, 20s, layout.program);
        EXPECT_EQ(o.exitCode, 1) << describe(o);
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        const std::string head = window ? "meghivo: the window needs meghivo-window.so ("
                                        : "meghivo: --video needs meghivo-video.so (";
        EXPECT_EQ(o.err.rfind(head, 0), 0u) << o.err;
        EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(window ? "); --headless and --render work without it\n"
                                    : "); --headless, --audio-out and --render work without it\n"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(fs::exists(dir / "out.mkv"));

        // What needs no part still runs from the same copy.
        if (window) {
            const Outcome render = run({"--render", (dir / "music.wav").string(), "--seconds", "1", "-q"}, {},
                                       20s, layout.program);
            EXPECT_EQ(render.exitCode, 0) << describe(render);
        }
    }
}

}  // namespace
}  // namespace faults
