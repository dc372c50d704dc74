// The video part's exports: its build, checked by the program before anything else, and the
// entry giving the format check and the writer behind the interface the headless run uses.
#include "host/loadable.h"
#include "host/part_build.h"

namespace meghivo::host {

namespace {

class LoadedVideoWriter final : public VideoOutput {
public:
    explicit LoadedVideoWriter(const VideoOptions& options) : writer_(options) {}
    bool ok() const override { return writer_.ok(); }
    std::string error() const override { return writer_.error(); }
    void frame(const machine::Vga& vga, std::uint64_t retrace) override { writer_.frame(vga, retrace); }
    void consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) override {
        writer_.consume(interleavedStereo, rate_hz);
    }
    bool close() override { return writer_.close(); }
    std::uint64_t framesWritten() const override { return writer_.framesWritten(); }
    void endProgressLine() override { writer_.endProgressLine(); }

private:
    VideoWriter writer_;
};

std::unique_ptr<VideoOutput> openVideo(const VideoOptions& options) {
    return std::make_unique<LoadedVideoWriter>(options);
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
