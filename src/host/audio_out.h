// From the chip's own rate to the listener: a streaming resampler to the device rate, a
// 16-bit stereo WAV writer, and the sink that joins both for headless captures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "machine/audio_timeline.h"

typedef struct SRC_STATE_tag SRC_STATE;

namespace meghivo::host {

inline constexpr std::uint32_t kMinOutputRate_hz = 8000;
inline constexpr std::uint32_t kMaxOutputRate_hz = 192000;

// Interleaved int16 stereo at a changing input rate -> interleaved stereo at a fixed output
// rate, in blocks of any size. Deterministic: the same input gives the same output.
class Resampler {
public:
    enum class Converter {
        // Band-limited: the chip's linear interpolation already leaves images above its
        // Nyquist frequency, and a linear converter would fold more of them back. The default.
        SincFastest,
        // About seven times cheaper, for slow machines and quick renders (--resampler linear).
        Linear,
    };

    explicit Resampler(std::uint32_t outputRate_hz = 48000, Converter converter = Converter::SincFastest);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::uint32_t outputRate_hz() const { return outputRate_hz_; }

    // Converts a block and appends the frames it yields to out. A new input rate takes effect
    // at once. A block at rate 0 is dropped.
    void process(std::span<const std::int16_t> interleavedStereo, std::uint32_t inputRate_hz,
                 std::vector<float>& out);
    void process(std::span<const std::int16_t> interleavedStereo, std::uint32_t inputRate_hz,
                 std::vector<std::int16_t>& out);
    // End of the stream: appends what the filter still holds, then starts afresh.
    void flush(std::vector<float>& out);
    void flush(std::vector<std::int16_t>& out);

private:
    void run(std::size_t inputFrames, bool endOfInput, std::vector<float>& out);

    std::uint32_t outputRate_hz_;
    SRC_STATE* state_ = nullptr;
    std::uint32_t inputRate_hz_ = 0;
    double ratio_ = 1.0;
    std::vector<float> input_;
    std::vector<float> chunk_;
    std::vector<float> converted_;
    std::string error_;
};

// A 16-bit stereo PCM WAV file; the header's sizes are fixed on close.
class WavWriter {
public:
    WavWriter(const std::string& path, std::uint32_t rate_hz);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool write(std::span<const std::int16_t> interleavedStereo);
    bool close();
    std::uint64_t framesWritten() const { return frames_; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t frames_ = 0;
    std::string error_;
};

// What a listener would hear, into a WAV file at the given rate.
class WavFileSink final : public machine::AudioSink {
public:
    WavFileSink(const std::string& path, std::uint32_t rate_hz,
                Resampler::Converter converter = Resampler::Converter::SincFastest);
    void consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) override;
    bool ok() const { return resampler_.ok() && writer_.ok(); }
    const std::string& error() const { return resampler_.ok() ? writer_.error() : resampler_.error(); }
    // Drains the resampler and fixes the header; false when anything failed to be written.
    bool close();
    std::uint64_t framesWritten() const { return writer_.framesWritten(); }

private:
    void convertPending();

    Resampler resampler_;
    WavWriter writer_;
    // Chip frames not yet converted, all at pendingRate_: the chip arrives in slices of a
    // millisecond, and converting a few thousand frames at once is much cheaper.
    std::vector<std::int16_t> pending_;
    std::uint32_t pendingRate_hz_ = 0;
    std::vector<std::int16_t> converted_;
};

}  // namespace meghivo::host
