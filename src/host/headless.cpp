// The headless front end: no window and no devices; the frame clock, the timer and the
// sound chip run in virtual time on this one thread, so a run is reproducible bit for bit.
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

class ScriptedPasses final : public shell::PassMonitor {
public:
    ScriptedPasses(machine::Machine& m, std::vector<ScriptEvent> events, std::optional<std::string> framesDir,
                   std::optional<std::uint32_t> maxPasses)
        : machine_(m), events_(std::move(events)), framesDir_(std::move(framesDir)), maxPasses_(maxPasses) {}

    bool passBegins(std::uint32_t pass) override {
        if (maxPasses_ && pass >= *maxPasses_) {
            std::fprintf(stderr, "meghivo: stopped after %u passes (--max-passes)\n", *maxPasses_);
            return false;
        }
        while (next_ < events_.size() && events_[next_].pass <= pass) apply(events_[next_++]);
        return true;
    }

    void passEnds(std::uint32_t pass) override {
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
    bool warned_ = false;
};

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

    TerminalConsole console(options.quiet ? nullptr : stdout);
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
    machine::AudioTimeline timeline(machine.pit, machine.vectors, machine.gf1.get());
    VirtualFrameClock clock(timeline, wav.get());
    machine.vga.setFrameClock(&clock);

    ScriptedPasses monitor(machine, std::move(events), options.framesDir, options.maxPasses);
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
    if (wav && !wav->close()) {
        std::fprintf(stderr, "meghivo: writing '%s' failed\n", options.audioOut->c_str());
        return 1;
    }
    return code;
}

}  // namespace meghivo::host
