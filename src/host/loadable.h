// The window (SDL2) and the video output (FFmpeg) are shared objects of their own, opened only
// by the run that needs them: a headless run or a render starts without loading either library
// stack. Each part carries this program's build in a section and exports it as
// meghivo_part_build(), and has one entry returning the table below. The parts call back into the program for everything else,
// so they and the program are built together, with the same compiler and flags.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/front_end.h"
#include "host/video_out.h"
#include "machine/audio_timeline.h"
#include "machine/vga.h"

namespace meghivo::host {

struct VideoPart {
    std::optional<std::string> (*formatProblem)(const std::string& path, std::uint32_t rate_hz);
    std::unique_ptr<VideoOutput> (*open)(const VideoOptions& options);
};

struct WindowPart {
    int (*run)(const RunOptions& options);
};

// Each part also carries its build as the text of this section, read from the file before it is
// loaded: a part from another build is refused before its libraries' initialisers run.
#define MEGHIVO_PART_BUILD_SECTION ".meghivo.build"
inline constexpr std::size_t kPartBuildMax_bytes = 256;

// The file names the parts are built and installed under.
inline constexpr const char* kWindowPartFile = "meghivo-window.so";
inline constexpr const char* kVideoPartFile = "meghivo-video.so";

// The folders a part is looked for in, first to last: beside the executable (the build tree),
// then the installed layout relative to it. Never the current folder or anything the
// environment names: only the executable's own location counts.
std::vector<std::string> partFolders(const std::string& executable);

// A part's table, or one line saying what is missing and why.
template <class Part>
struct LoadedPart {
    const Part* part = nullptr;
    std::string problem;
};
LoadedPart<WindowPart> loadWindowPart(const std::string& executable);
LoadedPart<VideoPart> loadVideoPart(const std::string& executable);

}  // namespace meghivo::host

// What each part exports; the program looks them up by these names.
extern "C" {
using MeghivoPartBuild = const char* (*)();
using MeghivoWindowEntry = const meghivo::host::WindowPart* (*)();
using MeghivoVideoEntry = const meghivo::host::VideoPart* (*)();
}
