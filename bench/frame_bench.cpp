// The screen side of a frame: one pass of the frame loop with the pointer moving, the scan-out
// to window pixels, and drawing the longest text page.
#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>
#include <vector>

#include "data/embedded.h"
#include "host/frame_clock.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "screen/planar_screen.h"
#include "screen/text_window.h"
#include "quiet_machine.h"
#include "shell/invitation.h"

namespace {

using namespace meghivo;

using bench::EnterKey;
using bench::NullConsole;

// The invitation started on a machine without a card, so only the screen work is timed.
struct Running {
    Running()
        : machine(config(), console, &key), timeline(machine.pit, machine.vectors, nullptr),
          clock(timeline, nullptr) {
        machine.vga.setFrameClock(&clock);
        invitation = std::make_unique<shell::Invitation>(machine, shell::InvitationOptions{});
        started = invitation->startUp();
    }
    static machine::MachineConfig config() {
        machine::MachineConfig c;
        c.cardPort.reset();
        return c;
    }
    NullConsole console;
    EnterKey key;
    machine::Machine machine;
    machine::AudioTimeline timeline;
    host::VirtualFrameClock clock;
    std::unique_ptr<shell::Invitation> invitation;
    bool started = false;
};

// What the window does once per retrace: a pass with the pointer moved since the last one
// (restore, save, draw), the text-window blit, then the whole screen converted to RGB.
void BM_FramePassAndScanOut(benchmark::State& state) {
    Running r;
    if (!r.started) {
        state.SkipWithError("the invitation did not start");
        return;
    }
    std::vector<std::uint32_t> pixels(machine::Vga::kWidth * machine::Vga::kHeight);
    int step = 0;
    for (auto _ : state) {
        r.machine.mouse.moveTo(200 + (step & 63), 60 + ((step >> 1) & 31));
        ++step;
        r.invitation->frameLoopPass();
        r.machine.vga.toRgb(pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_FramePassAndScanOut)->Unit(benchmark::kMicrosecond);

void BM_FramePass(benchmark::State& state) {
    Running r;
    int step = 0;
    for (auto _ : state) {
        r.machine.mouse.moveTo(200 + (step & 63), 60 + ((step >> 1) & 31));
        ++step;
        r.invitation->frameLoopPass();
    }
}
BENCHMARK(BM_FramePass)->Unit(benchmark::kMicrosecond);

void BM_ScanOutToRgb(benchmark::State& state) {
    Running r;
    std::vector<std::uint32_t> pixels(machine::Vga::kWidth * machine::Vga::kHeight);
    for (auto _ : state) {
        r.machine.vga.toRgb(pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_ScanOutToRgb)->Unit(benchmark::kMicrosecond);

// Hungarian competitions (entry 0), the page with the most lines.
void BM_RenderLongestPage(benchmark::State& state) {
    Running r;
    screen::PlanarScreen planar(r.machine.bus, r.machine.vga);
    screen::TextWindow window(planar, data::font(), &data::page);
    auto& text = window.text();
    text.languageOffset = screen::kHungarian;
    text.currentPage = 0;
    for (auto _ : state) {
        window.renderPage();
        benchmark::DoNotOptimize(text.bits.data());
    }
    state.counters["lines"] = static_cast<double>(text.maxScroll + 12000) / 800.0;
}
BENCHMARK(BM_RenderLongestPage)->Unit(benchmark::kMicrosecond);

}  // namespace
