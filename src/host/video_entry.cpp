// The video part's exports: its build, checked by the program before anything else, and the
// entry giving the format check and the writer behind the interface the headless run uses.
#include "host/loadable.h"
#include "host/part_build.h"

namespace meghivo::host {

namespace {

std::unique_ptr<VideoOutput> openVideo(const VideoOptions& options) {
    return std::make_unique<VideoWriter>(options);
}

const VideoPart kVideoPart{&videoFormatProblem, &openVideo};

}  // namespace

}  // namespace meghivo::host

// Read from the file before it is loaded.
[[gnu::section(MEGHIVO_PART_BUILD_SECTION), gnu::used]] const char kPartBuild[] = MEGHIVO_PART_BUILD;

extern "C" {
__attribute__((visibility("default"))) const char* meghivo_part_build() { return MEGHIVO_PART_BUILD; }
__attribute__((visibility("default"))) const meghivo::host::VideoPart* meghivo_video_part() {
    return &meghivo::host::kVideoPart;
}
}
