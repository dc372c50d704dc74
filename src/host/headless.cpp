// The headless front end: no window and no devices; the frame clock, the timer and the
// sound chip run in virtual time on this one thread, so a run is reproducible bit for bit.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/audio_out.h"
#include "host/console.h"
#include "host/frame_clock.h"
#include "host/front_end.h"
#include "host/png_writer.h"
#include "host/script.h"
#ifdef MEGHIVO_WITH_FFMPEG
#include "host/video_out.h"
#endif
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "shell/invitation.h"

namespace meghivo::host {

namespace {

// Headless there is nobody to press a key: the wait is satisfied at once.
class ImmediateKey final : public machine::KeyWait {
public:
    std::uint16_t waitForKey() override { return 0x1C0D; }  // Enter
};

// The chip's output to the audio file and the video both.
class BothSinks final : public machine::AudioSink {
public:
    BothSinks(machine::AudioSink* a, machine::AudioSink* b) : a_(a), b_(b) {}
    void consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) override {
        a_->consume(interleavedStereo, rate_hz);
        b_->consume(interleavedStereo, rate_hz);
    }

private:
    machine::AudioSink* a_;
    machine::AudioSink* b_;
};

// Where each pass's screen goes besides the PNG files: a video, a frame at the pass's retrace.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual bool ok() const = 0;
    virtual void frame(const machine::Vga& vga, std::uint64_t retrace) = 0;
};

class ScriptedPasses final : public shell::PassMonitor {
public:
    ScriptedPasses(machine::Machine& m, std::vector<ScriptEvent> events, std::optional<std::string> framesDir,
                   std::optional<std::uint32_t> maxPasses, const VirtualFrameClock& clock, FrameSink* video)
        : machine_(m), events_(std::move(events)), framesDir_(std::move(framesDir)), maxPasses_(maxPasses),
          clock_(clock), video_(video) {}

    bool passBegins(std::uint32_t pass) override {
        // A video that cannot be written ends the run: the rest would be lost anyway.
        if (video_ != nullptr && !video_->ok()) return false;
        if (maxPasses_ && pass >= *maxPasses_) {
            std::fprintf(stderr, "meghivo: stopped after %u passes (--max-passes)\n", *maxPasses_);
            return false;
        }
        while (next_ < events_.size() && events_[next_].pass <= pass) apply(events_[next_++]);
        return true;
    }

    void passEnds(std::uint32_t pass) override {
        if (video_ != nullptr) video_->frame(machine_.vga, clock_.retrace());
        if (!framesDir_) return;
        char name[32];
        std::snprintf(name, sizeof name, "pass-%05u.png", pass);
        const std::string path = (std::filesystem::path(*framesDir_) / name).string();
        if (!writeScreenPng(path, machine_.vga) && !warned_) {
            std::fprintf(stderr, "meghivo: cannot write %s\n", path.c_str());
            warned_ = true;
        }
    }

private:
    void apply(const ScriptEvent& e) { applyScriptEvent(machine_, e); }
    machine::Machine& machine_;
    std::vector<ScriptEvent> events_;
    std::size_t next_ = 0;
    std::optional<std::string> framesDir_;
    std::optional<std::uint32_t> maxPasses_;
    const VirtualFrameClock& clock_;
    FrameSink* video_;
    bool warned_ = false;
};

#ifdef MEGHIVO_WITH_FFMPEG
class VideoFrames final : public FrameSink {
public:
    explicit VideoFrames(VideoWriter& writer) : writer_(writer) {}
    bool ok() const override { return writer_.ok(); }
    void frame(const machine::Vga& vga, std::uint64_t retrace) override { writer_.frame(vga, retrace); }

private:
    VideoWriter& writer_;
};
#endif

}  // namespace

int runHeadless(const RunOptions& options) {
    std::vector<ScriptEvent> events;
    if (options.scriptPath) {
        std::ifstream in(*options.scriptPath, std::ios::binary);
        // A folder opens like a file and reads as empty: a run without its events never ends.
        std::error_code ec;
        if (!in || std::filesystem::is_directory(*options.scriptPath, ec)) {
            std::fprintf(stderr, "meghivo: cannot read script '%s'\n", options.scriptPath->c_str());
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        auto parsed = parseScript(text.str(), *options.scriptPath);
        if (parsed.error) {
            std::fprintf(stderr, "meghivo: %s\n", parsed.error->c_str());
            return 2;
        }
        events = std::move(parsed.events);
    }
    if (options.framesDir) {
        std::error_code ec;
        std::filesystem::create_directories(*options.framesDir, ec);
        if (ec) {
            std::fprintf(stderr, "meghivo: cannot create '%s': %s\n", options.framesDir->c_str(),
                         ec.message().c_str());
            return 2;
        }
    }

    TerminalConsole console(stdout);
    ImmediateKey key;
    machine::MachineConfig config;
    config.ownPath = ownExecutablePath();
    config.mouseDriverInstalled = !options.noMouse;
    if (options.noSound)
        config.cardPort.reset();
    else
        config.cardPort = options.cardPort;
    machine::Machine machine(config, console, &key);

    std::unique_ptr<AudioFileSink> wav;
    if (options.audioOut) {
        wav = std::make_unique<AudioFileSink>(*options.audioOut, options.rate_hz, options.quality);
        if (!wav->ok()) {
            std::fprintf(stderr, "meghivo: cannot write '%s': %s\n", options.audioOut->c_str(),
                         wav->error().c_str());
            return 2;
        }
    }
    machine::AudioSink* sink = wav.get();
    FrameSink* frames = nullptr;
#ifdef MEGHIVO_WITH_FFMPEG
    std::unique_ptr<VideoWriter> video;
    std::unique_ptr<VideoFrames> videoFrames;
    std::unique_ptr<BothSinks> both;
    if (options.video) {
        VideoOptions v;
        v.path = *options.video;
        v.rate_hz = options.rate_hz;
        v.quality = options.quality;
        v.progress = isatty(STDERR_FILENO) != 0;
        v.expectedFrames = options.maxPasses;
        video = std::make_unique<VideoWriter>(v);
        if (!video->ok()) {
            std::fprintf(stderr, "meghivo: cannot write video %s\n", video->error().c_str());
            return 2;
        }
        videoFrames = std::make_unique<VideoFrames>(*video);
        frames = videoFrames.get();
        if (sink != nullptr) {
            both = std::make_unique<BothSinks>(sink, video.get());
            sink = both.get();
        } else {
            sink = video.get();
        }
    }
#endif
    machine::AudioTimeline timeline(machine.pit, machine.vectors, machine.gf1.get());
    VirtualFrameClock clock(timeline, sink);
    machine.vga.setFrameClock(&clock);

    ScriptedPasses monitor(machine, std::move(events), options.framesDir, options.maxPasses, clock, frames);
    shell::InvitationOptions invitationOptions;
    invitationOptions.monitor = &monitor;
    prepareModule(options, invitationOptions);
    auto invitation = std::make_unique<shell::Invitation>(machine, std::move(invitationOptions));
    const int code = invitation->run();
    if (wav && !wav->close()) {
        std::fprintf(stderr, "meghivo: writing '%s' failed\n", options.audioOut->c_str());
        return 1;
    }
#ifdef MEGHIVO_WITH_FFMPEG
    if (video && !video->close()) {
        std::fprintf(stderr, "meghivo: cannot write video %s\n", video->error().c_str());
        return 1;
    }
#endif
    return code;
}

}  // namespace meghivo::host
