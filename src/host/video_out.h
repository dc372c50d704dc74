// The headless run as one video file with its sound (FFmpeg's libraries): every pass's
// screen at its retrace's exact time and the chip's samples converted as --audio-out does.
//   .mkv   FFV1 and FLAC, lossless, at the screen's own 640x200 with the 4:3 display aspect
//          in the stream (pixels 5:12);
//   .mp4   H.264 (yuv420p) and AAC, for sharing sites, scaled to 1440x1080;
//   .webm  VP9 and Opus, scaled the same way.
// The scaled sizes repeat every pixel a whole number of times first and smooth only the last
// step, so chroma subsampling does not smear the 1-pixel detail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/audio_out.h"
#include "machine/audio_timeline.h"
#include "machine/vga.h"

namespace meghivo::host {

enum class VideoContainer { Matroska, Mp4, WebM };

inline constexpr const char* kVideoExtensions = ".mkv, .mp4 or .webm";
// The container a path's extension asks for, if it is one of the three.
std::optional<VideoContainer> videoContainerFor(const std::string& path);
// Why a video cannot be written to this path at this sample rate (an unknown extension, an
// encoder missing, a rate the sound's encoder does not take), before anything is written.
std::optional<std::string> videoFormatProblem(const std::string& path, std::uint32_t rate_hz);

// The emulated beam's frame period as a fraction of a second: 800 dots x 449 lines at
// 25.175 MHz, 1796/125875 s (about 70.086 frames a second).
struct RetracePeriod {
    std::int64_t num, den;
};
RetracePeriod retracePeriod();

// The scaled size of .mp4 and .webm: 4:3 with even rows and columns.
inline constexpr int kSharedWidth = 1440;
inline constexpr int kSharedHeight = 1080;

struct VideoOptions {
    std::string path;
    std::uint32_t rate_hz = 48000;
    ResampleQuality quality = ResampleQuality::High;
    // Progress on standard error when it is a terminal and the video passes a few seconds;
    // the expected length, when known, is shown with it.
    bool progress = false;
    std::optional<std::uint32_t> expectedFrames;
};

// A video being written, as the headless run sees it through the video part.
class VideoOutput : public machine::AudioSink {
public:
    virtual bool ok() const = 0;
    // "<path>: <reason>" for the first failure.
    virtual std::string error() const = 0;
    // The screen as a pass left it, shown from the start of beam frame `retrace`'s vertical
    // retrace until the next frame's. Retraces only move forward.
    virtual void frame(const machine::Vga& vga, std::uint64_t retrace) = 0;
    // Finishes both streams and puts the file in place; false (nothing left behind, an
    // existing file untouched) when anything failed.
    virtual bool close() = 0;
    virtual std::uint64_t framesWritten() const = 0;
    // Ends the progress line, if one is shown, so that another message starts on its own.
    virtual void endProgressLine() = 0;
};

class VideoWriter final : public VideoOutput {
public:
    explicit VideoWriter(const VideoOptions& options);
    ~VideoWriter() override;
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    bool ok() const override;
    std::string error() const override;
    void frame(const machine::Vga& vga, std::uint64_t retrace) override;
    // The chip's output from machine time 0; what comes before the first frame is dropped.
    void consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) override;
    bool close() override;
    std::uint64_t framesWritten() const override;
    void endProgressLine() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace meghivo::host
