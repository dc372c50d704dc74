#include "machine/audio_timeline.h"

#include <algorithm>
#include <limits>

namespace meghivo::machine {

namespace {
constexpr std::uint64_t kPitPerVoiceSlot = IntervalTimer::kInputClock_hz;  // per frame and voice, in ticks
}

AudioTimeline::AudioTimeline(IntervalTimer& pit, InterruptTable& vectors, Gf1* gf1)
    : pit_(pit), vectors_(vectors), gf1_(gf1), buffer_(2 * kBlock_frames) {
    scheduledDivisor_ = pit_.divisor();
    nextInterrupt_ = scheduledDivisor_ * kTicksPerPit;
    segmentVoices_ = voices();
    framePeriod_ = kPitPerVoiceSlot * segmentVoices_;
}

std::uint64_t AudioTimeline::frameAt(std::uint64_t t) const {
    if (t <= segmentStart_) return segmentFrame_;
    return segmentFrame_ + (t - segmentStart_ + framePeriod_ - 1) / framePeriod_;
}

void AudioTimeline::defer(std::uint64_t frame) {
    dueFrame_ = std::max({dueFrame_, frame, nextFrame_});
    if (gf1_ != nullptr && dueFrame_ > nextFrame_) gf1_->setPending(this);
}

void AudioTimeline::renderPending() {
    if (gf1_ != nullptr) gf1_->setPending(nullptr);
    render(dueFrame_ - nextFrame_, sink_);
}

void AudioTimeline::noticeChanges() {
    if (pit_.divisor() != scheduledDivisor_) {
        scheduledDivisor_ = pit_.divisor();
        nextInterrupt_ = now_ + scheduledDivisor_ * kTicksPerPit;
    }
    const unsigned v = voices();
    if (v != segmentVoices_) {
        segmentStart_ = frameDue(nextFrame_);
        segmentFrame_ = nextFrame_;
        segmentVoices_ = v;
        framePeriod_ = kPitPerVoiceSlot * v;
    }
}

void AudioTimeline::fireInterrupt() {
    now_ = std::max(now_, nextInterrupt_);
    ++interrupts_;
    vectors_.raise(InterruptTable::kTimer);
    // The handler may have reprogrammed the timer: the next interrupt follows the new divisor.
    scheduledDivisor_ = pit_.divisor();
    nextInterrupt_ = now_ + scheduledDivisor_ * kTicksPerPit;
    noticeChanges();
}

void AudioTimeline::render(std::uint64_t frames, AudioSink* sink) {
    while (frames > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kBlock_frames - buffered_));
        if (gf1_ != nullptr) {
            // The chip renders between interrupts, a few dozen frames at a time; the sink gets
            // them in blocks, each at one rate.
            const std::uint32_t rate = gf1_->outputRate_hz();
            if (buffered_ != 0 && rate != bufferedRate_hz_) flush(sink);
            bufferedRate_hz_ = rate;
            gf1_->render(std::span<std::int16_t>(buffer_.data() + 2 * buffered_, 2 * n));
            buffered_ += n;
            if (buffered_ == kBlock_frames) flush(sink);
        }
        nextFrame_ += n;
        frames -= n;
    }
}

void AudioTimeline::flush(AudioSink* sink) {
    if (sink != nullptr && buffered_ != 0)
        sink->consume(std::span<const std::int16_t>(buffer_.data(), 2 * buffered_), bufferedRate_hz_);
    buffered_ = 0;
}

void AudioTimeline::advanceTo(std::uint64_t t_pit, AudioSink* sink) {
    constexpr std::uint64_t kLast_pit = std::numeric_limits<std::uint64_t>::max() / kTicksPerPit / 2;
    const std::uint64_t target = std::min(t_pit, kLast_pit) * kTicksPerPit;
    if (target <= now_) return;
    sink_ = sink;
    // Nothing waits past the call, even one an exception ends.
    struct Disarm {
        Gf1* chip;
        ~Disarm() {
            if (chip != nullptr) chip->setPending(nullptr);
        }
    } const disarm{gf1_};
    noticeChanges();
    while (nextInterrupt_ <= target) {
        defer(frameAt(nextInterrupt_));
        fireInterrupt();
    }
    defer(frameAt(target));
    renderPending();
    flush(sink);
    now_ = target;
}

void AudioTimeline::produceFrames(std::size_t frames, AudioSink* sink) {
    if (frames == 0) return;
    noticeChanges();
    const std::uint64_t last = nextFrame_ + frames;
    // Interrupt by interrupt, nothing left waiting: a window's audio thread pulls frames here
    // while the program's foreground may touch the chip.
    while (true) {
        render(std::max(nextFrame_, std::min(frameAt(nextInterrupt_), last)) - nextFrame_, sink);
        if (nextFrame_ == last) break;
        fireInterrupt();
    }
    flush(sink);
    now_ = std::max(now_, frameDue(last - 1));
}

}  // namespace meghivo::machine
