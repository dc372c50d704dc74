// The headless front end: no window and no devices; the frame clock, the timer and the
// sound chip run in virtual time on this one thread, so a run is reproducible bit for bit.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/audio_out.h"
#include "host/console.h"
#include "host/frame_clock.h"
#include "host/front_end.h"
#include "host/png_writer.h"
#include "host/script.h"
#include "host/loadable.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "shell/invitation.h"

namespace meghivo::host {

namespace {

// A script is read line by line within bounds, so that /dev/zero or a runaway generator is
// refused rather than eating memory. A named pipe is read too, once something writes to it.
constexpr std::size_t kScriptLineMax_bytes = 4096;
constexpr std::size_t kScriptMax_bytes = 8 << 20;

std::optional<std::string> readScriptFile(const std::string& path, std::string& text) {
    const std::string name = "script '" + printable(path) + "'";
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return "cannot read " + name + ": " + ec.message();
    if (!std::filesystem::exists(status)) return "cannot read " + name + ": No such file or directory";
    // A folder opens like a file and reads as empty: a run without its events never ends.
    if (std::filesystem::is_directory(status)) return "cannot read " + name + ": Is a directory";
    if (std::filesystem::is_fifo(status))
        std::fprintf(stderr, "meghivo: waiting for %s to be written (a named pipe)\n", name.c_str());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "cannot read " + name + ": " + std::strerror(errno);
    std::size_t line = 1, lineBytes = 0;
    std::optional<std::string> problem;
    for (int c; !problem && (c = std::getc(f)) != EOF;) {
        text += static_cast<char>(c);
        lineBytes = c == '\n' ? 0 : lineBytes + 1;
        if (c == '\n') ++line;
        if (lineBytes > kScriptLineMax_bytes)
            problem = name + ": line " + std::to_string(line) + " is longer than " +
                      std::to_string(kScriptLineMax_bytes) + " bytes";
        else if (text.size() > kScriptMax_bytes)
            problem = name + " is larger than " + std::to_string(kScriptMax_bytes >> 20) + " MiB";
    }
    if (!problem && std::ferror(f) != 0) problem = "cannot read " + name + ": " + std::strerror(errno);
    std::fclose(f);
    return problem;
}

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

// The program's text on the terminal, after the video's progress line has been ended.
class ConsoleAfterProgress final : public machine::Console {
public:
    explicit ConsoleAfterProgress(machine::Console& inner) : inner_(inner) {}
    void write(std::string_view cp437) override {
        if (video != nullptr) video->endProgressLine();
        inner_.write(cp437);
    }
    VideoOutput* video = nullptr;

private:
    machine::Console& inner_;
};

class ScriptedPasses final : public shell::PassMonitor {
public:
    ScriptedPasses(machine::Machine& m, std::vector<ScriptEvent> events, std::optional<std::string> framesDir,
                   std::optional<std::uint32_t> maxPasses, const VirtualFrameClock& clock, VideoOutput* video)
        : machine_(m), events_(std::move(events)), framesDir_(std::move(framesDir)), maxPasses_(maxPasses),
          clock_(clock), video_(video) {}

    bool passBegins(std::uint32_t pass) override {
        if (frameError_) return false;  // a frame that cannot be written ends the run
        // So does a video: the rest would be lost anyway.
        if (video_ != nullptr && !video_->ok()) return false;
        if (maxPasses_ && pass >= *maxPasses_) {
            if (video_ != nullptr) video_->endProgressLine();
            std::fprintf(stderr, "meghivo: stopped after %u pass%s (--max-passes)\n", *maxPasses_,
                         *maxPasses_ == 1 ? "" : "es");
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
        std::string error;
        if (!frameError_ && !writeScreenPng(path, machine_.vga, &error)) frameError_ = error;
    }

    const std::optional<std::string>& frameError() const { return frameError_; }

private:
    void apply(const ScriptEvent& e) { applyScriptEvent(machine_, e); }
    machine::Machine& machine_;
    std::vector<ScriptEvent> events_;
    std::size_t next_ = 0;
    std::optional<std::string> framesDir_;
    std::optional<std::uint32_t> maxPasses_;
    const VirtualFrameClock& clock_;
    VideoOutput* video_;  // each pass's screen also goes here, at its retrace
    std::optional<std::string> frameError_;
};

}  // namespace

int runHeadless(const RunOptions& options, const VideoPart* videoPart) {
    if (options.video && videoPart == nullptr) {
        std::fprintf(stderr, "meghivo: --video without its part loaded\n");
        return 1;
    }
    std::vector<ScriptEvent> events;
    if (options.scriptPath) {
        std::string text;
        if (const auto problem = readScriptFile(*options.scriptPath, text)) {
            std::fprintf(stderr, "meghivo: %s\n", problem->c_str());
            return 2;
        }
        auto parsed = parseScript(text, *options.scriptPath);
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
            std::fprintf(stderr, "meghivo: cannot create '%s': %s\n", printable(*options.framesDir).c_str(),
                         ec.message().c_str());
            return 1;
        }
    }

    TerminalConsole terminal(options.quiet ? nullptr : stdout);
    ConsoleAfterProgress console(terminal);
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
            std::fprintf(stderr, "meghivo: %s\n", wav->error().c_str());
            return 1;
        }
    }
    machine::AudioSink* sink = wav.get();
    std::unique_ptr<VideoOutput> video;
    std::unique_ptr<BothSinks> both;
    if (options.video) {
        VideoOptions v;
        v.path = *options.video;
        v.rate_hz = options.rate_hz;
        v.quality = options.quality;
        v.progress = !options.quiet && isatty(STDERR_FILENO) != 0;
        v.expectedFrames = options.maxPasses;
        video = videoPart->open(v);
        if (!video->ok()) {
            std::fprintf(stderr, "meghivo: %s\n", video->error().c_str());
            return 1;
        }
        console.video = video.get();
        if (sink != nullptr) {
            both = std::make_unique<BothSinks>(sink, video.get());
            sink = both.get();
        } else {
            sink = video.get();
        }
    }
    machine::AudioTimeline timeline(machine.pit, machine.vectors, machine.gf1.get());
    VirtualFrameClock clock(timeline, sink);
    machine.vga.setFrameClock(&clock);

    ScriptedPasses monitor(machine, std::move(events), options.framesDir, options.maxPasses, clock,
                           video.get());
    shell::InvitationOptions invitationOptions;
    invitationOptions.monitor = &monitor;
    prepareModule(options, invitationOptions);
    auto invitation = std::make_unique<shell::Invitation>(machine, std::move(invitationOptions));
    // Nobody can press Esc here: without a script or a pass limit only a signal ends the run.
    if (!options.scriptPath && !options.maxPasses && !options.noMouse && !options.quiet) {
        std::fprintf(stderr,
                     "meghivo: headless with neither --script nor --max-passes, the invitation waits for "
                     "input that never comes: Ctrl+C stops it (try --max-passes 600 --frames-dir out)\n");
    }
    const int code = invitation->run();
    if (monitor.frameError()) {
        std::fprintf(stderr, "meghivo: %s\n", monitor.frameError()->c_str());
        return 1;  // the capture is dropped with the sink: the run did not finish
    }
    if (video && !video->ok()) {
        std::fprintf(stderr, "meghivo: %s\n", video->error().c_str());
        return 1;  // the video ended the run early: the capture goes with it
    }
    if (wav && !wav->close()) {
        std::fprintf(stderr, "meghivo: %s\n", wav->error().c_str());
        return 1;
    }
    if (video && !video->close()) {
        std::fprintf(stderr, "meghivo: %s\n", video->error().c_str());
        return 1;
    }
    return code;
}

}  // namespace meghivo::host
