// The VGA's beam in the 640x200 mode: 25.175 MHz dot clock, 800 dots by 449 lines, so
// 70.086 frames a second, of which 2 lines are vertical retrace. Edges are kept in periods
// of the PIT's 1,193,182 Hz clock, the one timeline of the machine; a front end only asks
// where the beam is and when its next edge comes.
#pragma once

#include <cstdint>

#include "machine/chips.h"

namespace meghivo::machine {

struct BeamTiming {
    static constexpr std::uint64_t kDotClock_hz = 25'175'000;
    static constexpr std::uint64_t kDotsPerLine = 800;
    static constexpr std::uint64_t kLinesPerFrame = 449;
    static constexpr std::uint64_t kRetraceLines = 2;
    static constexpr std::uint64_t kPit_hz = IntervalTimer::kInputClock_hz;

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
        while (t_pit >= BeamTiming::retraceStart_pit(frame_ + 1)) ++frame_;
        return t_pit >= BeamTiming::retraceStart_pit(frame_) && t_pit < BeamTiming::retraceEnd_pit(frame_);
    }
    // The first edge after t_pit: the end of the retrace the beam is in, or the next start.
    std::uint64_t nextEdge_pit(std::uint64_t t_pit) {
        if (inRetraceAt(t_pit)) return BeamTiming::retraceEnd_pit(frame_);
        return BeamTiming::retraceStart_pit(t_pit >= BeamTiming::retraceEnd_pit(frame_) ? frame_ + 1
                                                                                        : frame_);
    }

    // The frame whose retrace began last, as of the latest question.
    std::uint64_t frame() const { return frame_; }

private:
    std::uint64_t frame_ = 0;
};

}  // namespace meghivo::machine
