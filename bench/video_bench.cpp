// --video as the headless run does it, into each container, with the invitation's music:
//   visit  the scripted visit of the README's pictures (about 3.3 s, fades, scrolls and the
//          pointer, so more than half the passes show a new screen);
//   still  the same visit without its closing Esc, then a minute more with no input: the
//          picture holds still, which should cost next to nothing.
// Reported as seconds of video per CPU second of the whole process, encoder threads included.
#ifdef MEGHIVO_WITH_FFMPEG
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/front_end.h"
#include "host/frame_clock.h"
#include "host/script.h"
#include "host/video_out.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "quiet_machine.h"
#include "shell/invitation.h"

namespace {

using namespace meghivo;
namespace fs = std::filesystem;

using bench::EnterKey;
using bench::NullConsole;

class Visit final : public shell::PassMonitor {
public:
    Visit(machine::Machine& m, const host::VirtualFrameClock& clock, host::VideoWriter& video,
          std::vector<host::ScriptEvent> events, std::uint32_t lastPass)
        : machine_(m), clock_(clock), video_(video), events_(std::move(events)), lastPass_(lastPass) {}
    bool passBegins(std::uint32_t pass) override {
        while (next_ < events_.size() && events_[next_].pass <= pass)
            host::applyScriptEvent(machine_, events_[next_++]);
        return pass < lastPass_;
    }
    void passEnds(std::uint32_t) override {
        video_.frame(machine_.vga, clock_.retrace());
        ++passes;
    }
    std::uint32_t passes = 0;

private:
    machine::Machine& machine_;
    const host::VirtualFrameClock& clock_;
    host::VideoWriter& video_;
    std::vector<host::ScriptEvent> events_;
    std::uint32_t lastPass_;
    std::size_t next_ = 0;
};

constexpr std::uint8_t kEscMake = 0x01;
// About a minute of beam frames.
constexpr std::uint32_t kStillPasses = 4205;

// One whole visit into `path` (with `still`, a minute more after it); the seconds of video
// written, or 0 on failure.
double writeVisit(const std::string& path, bool still) {
    std::ifstream in(std::string(MEGHIVO_SOURCE_DIR) + "/tools/screenshots/visit.txt");
    std::ostringstream text;
    text << in.rdbuf();
    auto script = host::parseScript(text.str(), "visit.txt");
    if (script.error) return 0;
    std::uint32_t lastPass = 100000;
    if (still) {
        std::erase_if(script.events, [](const host::ScriptEvent& e) {
            return e.kind == host::ScriptEvent::Kind::Key && (e.scanCode & 0x7F) == kEscMake;
        });
        lastPass = (script.events.empty() ? 0 : script.events.back().pass) + kStillPasses;
    }

    NullConsole console;
    EnterKey key;
    machine::MachineConfig config;
    config.cardPort = 0x220;
    machine::Machine machine(config, console, &key);
    host::VideoOptions options;
    options.path = path;
    host::VideoWriter video(options);
    if (!video.ok()) return 0;
    machine::AudioTimeline timeline(machine.pit, machine.vectors, machine.gf1.get());
    host::VirtualFrameClock clock(timeline, &video);
    machine.vga.setFrameClock(&clock);
    Visit visit(machine, clock, video, std::move(script.events), lastPass);
    host::RunOptions run;
    run.modulePath = std::string(MEGHIVO_SOURCE_DIR) + "/assets/music/invitation.mod";
    shell::InvitationOptions invitationOptions;
    invitationOptions.monitor = &visit;
    host::prepareModule(run, invitationOptions);
    auto invitation = std::make_unique<shell::Invitation>(machine, std::move(invitationOptions));
    invitation->run();
    if (!video.close()) return 0;
    const auto period = host::retracePeriod();
    return static_cast<double>(visit.passes) * static_cast<double>(period.num) /
           static_cast<double>(period.den);
}

void BM_Video(benchmark::State& state, const std::string& extension, bool still) {
    const std::string path =
        (fs::temp_directory_path() / ("meghivo-bench-" + std::to_string(getpid()) + extension)).string();
    double seconds = 0;
    for (auto _ : state) {
        const double s = writeVisit(path, still);
        if (s == 0) {
            state.SkipWithError("the video could not be written");
            return;
        }
        seconds += s;
    }
    std::error_code ec;
    state.counters["bytes"] = static_cast<double>(fs::file_size(path, ec));
    fs::remove(path, ec);
    // A rate counter divides by CPU time: seconds of video per CPU second.
    state.counters["video_x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
#define VIDEO_BENCHMARK(name, extension, still)                                                              \
    BENCHMARK_CAPTURE(BM_Video, name, std::string(extension), still)                                         \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->MeasureProcessCPUTime()
VIDEO_BENCHMARK(visit_mkv, ".mkv", false);
VIDEO_BENCHMARK(visit_mp4, ".mp4", false);
VIDEO_BENCHMARK(visit_webm, ".webm", false);
VIDEO_BENCHMARK(still_mkv, ".mkv", true);
VIDEO_BENCHMARK(still_mp4, ".mp4", true);
VIDEO_BENCHMARK(still_webm, ".webm", true);

}  // namespace
#endif
