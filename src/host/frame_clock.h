// The frame clocks of the front ends: when the program polls the retrace bit, they find the
// emulated beam's next edge and bring the time (virtual or wall) up to it.
#pragma once

#include <cstdint>

#include "machine/audio_timeline.h"
#include "machine/beam.h"
#include "machine/vga.h"

namespace meghivo::host {

// The front ends' names for the emulated VGA's beam.
using FrameTiming = machine::BeamTiming;
using machine::Beam;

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
    // The beam frame whose vertical retrace began last: a pass's own, once it has waited.
    std::uint64_t retrace() const { return beam_.frame(); }

private:
    machine::AudioTimeline& timeline_;
    machine::AudioSink* sink_;
    Beam beam_;
    bool lastState_ = true;  // time 0 is inside the first retrace
};

}  // namespace meghivo::host
