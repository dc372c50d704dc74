// One clock for the timer interrupt and the sound chip: time runs in PIT input periods and
// both the interrupts and the chip's output frames are placed on it exactly, so a headless
// run and a window fed by an audio device hear and see the same schedule.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/chips.h"
#include "machine/gf1.h"
#include "machine/interrupts.h"

namespace meghivo::machine {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) = 0;
};

// Timer interrupt k fires at PIT time start + k x divisor. The divisor is re-read after every
// interrupt, and a change made between interrupts (the foreground reprogramming the timer) is
// noticed at the timeline's current time: the next interrupt then comes one new divisor later.
// Chip frame f is due at f x 1,193,182 x voices / 617,400 PIT periods, kept as exact integers;
// when the voice count changes the pending frame keeps its time and later ones use the new
// period. An interrupt due at the same time as a frame fires first, so its register writes
// reach that frame. Advancing the time, the frames due before an interrupt are rendered when
// its handler first touches the chip, or with the next ones if it does not: the chip's state
// between two accesses does not change, so a frame is the same whenever it is rendered, and
// the chip renders many frames in one go instead of a few dozen per interrupt. Pulling frames
// (a window's audio thread) renders them before each interrupt, as the foreground may touch
// the chip meanwhile.
class AudioTimeline final : private Gf1::Pending {
public:
    AudioTimeline(IntervalTimer& pit, InterruptTable& vectors, Gf1* gf1 /* may be null */);

    // Whole PIT periods elapsed.
    std::uint64_t now_pit() const { return now_ / kTicksPerPit; }
    // Fires every interrupt due up to t_pit and renders every frame due before it.
    void advanceTo(std::uint64_t t_pit, AudioSink* sink);
    // Renders exactly `frames` more frames, firing the interrupts due up to the last of them.
    // Without a chip the time advances as if 44,100 frames a second were rendered. The only
    // call another thread may make while the foreground runs.
    void produceFrames(std::size_t frames, AudioSink* sink);

    std::uint64_t interruptCount() const { return interrupts_; }
    // Frames placed so far; inside an interrupt handler the chip may not have rendered the
    // last of them yet.
    std::uint64_t framesRendered() const { return std::max(nextFrame_, dueFrame_); }

private:
    // Time unit: 1/617,400 of a PIT period, so frame periods are whole numbers.
    static constexpr std::uint64_t kTicksPerPit = Gf1::kVoiceSlotRate_hz;
    static constexpr std::size_t kBlock_frames = 512;

    unsigned voices() const { return gf1_ != nullptr ? gf1_->activeVoices() : Gf1::kMinActiveVoices; }
    std::uint64_t frameDue(std::uint64_t frame) const {
        return segmentStart_ + (frame - segmentFrame_) * framePeriod_;
    }
    // The first frame due at or after time t.
    std::uint64_t frameAt(std::uint64_t t) const;
    void noticeChanges();
    void fireInterrupt();
    // The frames before `frame` are due: rendered when the chip is next touched, or by
    // renderPending() at the end of the call.
    void defer(std::uint64_t frame);
    void renderPending() override;
    void render(std::uint64_t frames, AudioSink* sink);
    // Hands the frames rendered so far to the sink; every call into the timeline ends with it.
    void flush(AudioSink* sink);

    IntervalTimer& pit_;
    InterruptTable& vectors_;
    Gf1* gf1_;
    AudioSink* sink_ = nullptr;  // the sink of the call in progress
    std::vector<std::int16_t> buffer_;
    std::size_t buffered_ = 0;
    std::uint32_t bufferedRate_hz_ = 0;

    std::uint64_t now_ = 0;
    std::uint64_t nextInterrupt_ = 0;
    std::uint32_t scheduledDivisor_ = 0;
    std::uint64_t interrupts_ = 0;

    std::uint64_t nextFrame_ = 0;
    std::uint64_t dueFrame_ = 0;  // frames before it are due, from nextFrame_ on not yet rendered
    std::uint64_t segmentFrame_ = 0;
    std::uint64_t segmentStart_ = 0;
    std::uint64_t framePeriod_ = 0;
    unsigned segmentVoices_ = 0;
};

}  // namespace meghivo::machine
