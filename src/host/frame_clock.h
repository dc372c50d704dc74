// The VGA frame clock of the 640x200 mode: 25.175 MHz dot clock, 800 dots by 449 lines,
// so 70.086 frames a second, of which 2 lines are vertical retrace. Edges are kept in
// periods of the PIT's 1,193,182 Hz clock, the one timeline of the machine.
#pragma once

#include <cstdint>

#include "machine/audio_timeline.h"
#include "machine/vga.h"

namespace meghivo::host {

struct FrameTiming {
    static constexpr std::uint64_t kDotClock_hz = 25'175'000;
    static constexpr std::uint64_t kDotsPerLine = 800;
    static constexpr std::uint64_t kLinesPerFrame = 449;
    static constexpr std::uint64_t kRetraceLines = 2;
    static constexpr std::uint64_t kPit_hz = 1'193'182;

    // PIT time at which line `line` (counted from the first retrace) begins.
    static std::uint64_t lineStart_pit(std::uint64_t line) {
        return static_cast<std::uint64_t>(static_cast<unsigned __int128>(line) * kDotsPerLine * kPit_hz / kDotClock_hz);
    }
    // Frame n's vertical retrace starts and ends.
    static std::uint64_t retraceStart_pit(std::uint64_t n) { return lineStart_pit(n * kLinesPerFrame); }
    static std::uint64_t retraceEnd_pit(std::uint64_t n) { return lineStart_pit(n * kLinesPerFrame + kRetraceLines); }
};

// Headless: the beam runs in virtual time. A poll that would see the same state again skips
// time forward to the next edge, running the audio timeline up to it, so a retrace wait
// costs a handful of reads instead of spinning.
class VirtualFrameClock final : public machine::FrameClock {
public:
    VirtualFrameClock(machine::AudioTimeline& timeline, machine::AudioSink* sink) : timeline_(timeline), sink_(sink) {}

    bool inVerticalRetrace() override {
        const std::uint64_t now = timeline_.now_pit();
        bool state = stateAt(now);
        if (state == lastState_) {
            // The next edge: the end of this retrace, or the start of the next one.
            const std::uint64_t edge = state ? FrameTiming::retraceEnd_pit(frame_) : FrameTiming::retraceStart_pit(frame_ + (now >= FrameTiming::retraceEnd_pit(frame_) ? 1 : 0));
            timeline_.advanceTo(edge, sink_);
            state = stateAt(timeline_.now_pit());
        }
        lastState_ = state;
        return state;
    }
    std::uint64_t frame() const { return frame_; }

private:
    bool stateAt(std::uint64_t t) {
        while (t >= FrameTiming::retraceStart_pit(frame_ + 1)) ++frame_;
        return t >= FrameTiming::retraceStart_pit(frame_) && t < FrameTiming::retraceEnd_pit(frame_);
    }
    machine::AudioTimeline& timeline_;
    machine::AudioSink* sink_;
    std::uint64_t frame_ = 0;
    bool lastState_ = true;  // time 0 is inside the first retrace
};

}  // namespace meghivo::host
