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
        return static_cast<std::uint64_t>(static_cast<unsigned __int128>(line) * kDotsPerLine * kPit_hz /
                                          kDotClock_hz);
    }
    // Frame n's vertical retrace starts and ends.
    static std::uint64_t retraceStart_pit(std::uint64_t n) { return lineStart_pit(n * kLinesPerFrame); }
    static std::uint64_t retraceEnd_pit(std::uint64_t n) {
        return lineStart_pit(n * kLinesPerFrame + kRetraceLines);
    }
};

// Where the beam is: which frame, and whether it is in that frame's vertical retrace. Time
// only moves forward.
class Beam {
public:
    bool inRetraceAt(std::uint64_t t_pit) {
        while (t_pit >= FrameTiming::retraceStart_pit(frame_ + 1)) ++frame_;
        return t_pit >= FrameTiming::retraceStart_pit(frame_) && t_pit < FrameTiming::retraceEnd_pit(frame_);
    }
    // The first edge after t_pit: the end of the retrace the beam is in, or the next start.
    std::uint64_t nextEdge_pit(std::uint64_t t_pit) {
        if (inRetraceAt(t_pit)) return FrameTiming::retraceEnd_pit(frame_);
        return FrameTiming::retraceStart_pit(t_pit >= FrameTiming::retraceEnd_pit(frame_) ? frame_ + 1
                                                                                          : frame_);
    }

private:
    std::uint64_t frame_ = 0;
};

// Headless: the beam runs in virtual time. A poll that would see the same state again skips
// time forward to the next edge, running the audio timeline up to it, so a retrace wait
// costs a handful of reads instead of spinning.
class VirtualFrameClock final : public machine::FrameClock {
public:
    VirtualFrameClock(machine::AudioTimeline& timeline, machine::AudioSink* sink)
        : timeline_(timeline), sink_(sink) {}

    bool inVerticalRetrace() override {
        bool state = beam_.inRetraceAt(timeline_.now_pit());
        if (state == lastState_) {
            timeline_.advanceTo(beam_.nextEdge_pit(timeline_.now_pit()), sink_);
            state = beam_.inRetraceAt(timeline_.now_pit());
        }
        lastState_ = state;
        return state;
    }

private:
    machine::AudioTimeline& timeline_;
    machine::AudioSink* sink_;
    Beam beam_;
    bool lastState_ = true;  // time 0 is inside the first retrace
};

}  // namespace meghivo::host
