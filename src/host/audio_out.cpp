#include "host/audio_out.h"

#include <samplerate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <numeric>
#include <type_traits>

namespace meghivo::host {

namespace {

constexpr std::size_t kChunk_frames = 4096;
constexpr std::uint32_t kWavHeader_bytes = 44;

bool validRate(std::uint32_t rate_hz) { return rate_hz >= kMinOutputRate_hz && rate_hz <= kMaxOutputRate_hz; }

std::string rateError(std::uint32_t rate_hz) {
    return "unsupported output rate " + std::to_string(rate_hz) + " Hz (use " + std::to_string(kMinOutputRate_hz) +
           ".." + std::to_string(kMaxOutputRate_hz) + ")";
}

void toShorts(const std::vector<float>& in, std::vector<std::int16_t>& out) {
    const std::size_t base = out.size();
    out.resize(base + in.size());
    src_float_to_short_array(in.data(), out.data() + base, static_cast<int>(in.size()));
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v));
    put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Nearest, ties to even, within int16, for |v| < 2^22 (converted frames stay within 1.25 x
// full scale): adding 1.5 x 2^23 leaves the rounded integer in the low mantissa bits, and
// the clamp is then on integers, which compiles without branches.
std::int16_t toSample(float v) {
    const std::int32_t r = std::bit_cast<std::int32_t>(v + 12582912.0f) - 0x4B400000;
    return static_cast<std::int16_t>(std::clamp(r, -32768, 32767));
}

}  // namespace

Resampler::Resampler(std::uint32_t outputRate_hz, Converter converter)
    : outputRate_hz_(outputRate_hz), converter_(converter), chunk_(2 * kChunk_frames) {
    if (!validRate(outputRate_hz)) {
        error_ = rateError(outputRate_hz);
        return;
    }
    if (converter == Converter::Cubic) {
        held_.assign(2, 0.0f);  // the silent left neighbour of the first frame
        return;
    }
    int err = 0;
    state_ = src_new(converter == Converter::Linear ? SRC_LINEAR : SRC_SINC_FASTEST, 2, &err);
    if (state_ == nullptr) error_ = std::string("resampler: ") + src_strerror(err);
}

Resampler::~Resampler() {
    if (state_ != nullptr) src_delete(state_);
}

void Resampler::run(std::size_t inputFrames, bool endOfInput, std::vector<float>& out) {
    SRC_DATA d{};
    d.data_in = input_.data();
    d.input_frames = static_cast<long>(inputFrames);
    d.src_ratio = ratio_;
    d.end_of_input = endOfInput ? 1 : 0;
    while (true) {
        d.data_out = chunk_.data();
        d.output_frames = static_cast<long>(kChunk_frames);
        if (const int err = src_process(state_, &d); err != 0) {
            error_ = std::string("resampler: ") + src_strerror(err);
            return;
        }
        out.insert(out.end(), chunk_.begin(), chunk_.begin() + 2 * d.output_frames_gen);
        d.data_in += 2 * d.input_frames_used;
        d.input_frames -= d.input_frames_used;
        const bool full = d.output_frames_gen == d.output_frames;
        if (endOfInput ? d.output_frames_gen == 0 : (d.input_frames == 0 && !full)) break;
    }
}

// Converts every output frame whose read position lies before held frame endFrame and whose
// right neighbours are held, then drops the frames no later read needs.
namespace {

constexpr std::uint32_t kMaxTabledPhases = 4096;

// Catmull-Rom weights of the frames before, at, after and two after the position, t in [0, 1).
std::array<float, 4> cubicWeights(float t) {
    const float t2 = t * t, t3 = t2 * t;
    return {0.5f * (-t3 + 2.0f * t2 - t), 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f), 0.5f * (-3.0f * t3 + 4.0f * t2 + t),
            0.5f * (t3 - t2)};
}

}  // namespace

// Converts every output frame whose read position lies before held frame endFrame and whose
// right neighbours are held, then drops the frames no later read needs.
template <typename Sample>
void Resampler::cubicRun(std::size_t endFrame, std::vector<Sample>& out) {
    const std::size_t heldFrames = held_.size() / 2;
    if (heldFrames < 4) return;
    const std::uint64_t stop = std::min<std::uint64_t>(heldFrames - 2, endFrame);
    if (frame_ >= stop) return;
    const std::uint64_t span = (stop - frame_) * outStep_ - phase_;
    const auto count = static_cast<std::size_t>((span + inStep_ - 1) / inStep_);
    const std::size_t base = out.size();
    out.resize(base + 2 * count);
    Sample* o = out.data() + base;
    const float* x = held_.data();
    const std::uint32_t stepFrames = inStep_ / outStep_, stepPhase = inStep_ % outStep_;
    const float phaseScale = 1.0f / static_cast<float>(outStep_);
    std::uint64_t frame = frame_;
    std::uint32_t phase = phase_;
    const float* table = weights_.empty() ? nullptr : weights_.data();
    for (std::size_t n = 0; n < count; ++n) {
        std::array<float, 4> computed;
        const float* w = table != nullptr ? table + 4 * phase
                                          : (computed = cubicWeights(static_cast<float>(phase) * phaseScale)).data();
        const float* f = x + 2 * (frame - 1);
        const float l = w[0] * f[0] + w[1] * f[2] + w[2] * f[4] + w[3] * f[6];
        const float r = w[0] * f[1] + w[1] * f[3] + w[2] * f[5] + w[3] * f[7];
        if constexpr (std::is_same_v<Sample, float>) {
            o[2 * n] = l * (1.0f / 32768.0f);
            o[2 * n + 1] = r * (1.0f / 32768.0f);
        } else {
            o[2 * n] = toSample(l);
            o[2 * n + 1] = toSample(r);
        }
        frame += stepFrames;
        phase += stepPhase;
        if (phase >= outStep_) {
            phase -= outStep_;
            ++frame;
        }
    }
    // Downsampling may step past the frames held: the position then waits beyond them.
    const std::size_t drop = std::min(static_cast<std::size_t>(frame) - 1, heldFrames);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(2 * drop));
    frame_ = frame - drop;
    phase_ = phase;
}

template <typename Sample>
void Resampler::cubicProcess(std::span<const std::int16_t> in, std::uint32_t inputRate_hz, std::vector<Sample>& out) {
    if (inputRate_hz != inputRate_hz_) {
        // A step change: the new ratio applies from the next output frame, at the same place.
        const std::uint32_t g = std::gcd(inputRate_hz, outputRate_hz_);
        const std::uint32_t outStep = outputRate_hz_ / g;
        phase_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(phase_) * outStep / outStep_);
        inStep_ = inputRate_hz / g;
        outStep_ = outStep;
        weights_.clear();
        if (outStep_ <= kMaxTabledPhases) {
            weights_.resize(4 * std::size_t{outStep_});
            for (std::uint32_t k = 0; k < outStep_; ++k) {
                const auto w = cubicWeights(static_cast<float>(k) / static_cast<float>(outStep_));
                std::copy(w.begin(), w.end(), weights_.begin() + 4 * k);
            }
        }
        inputRate_hz_ = inputRate_hz;
    }
    const std::size_t base = held_.size();
    const std::size_t samples = 2 * (in.size() / 2);
    held_.resize(base + samples);
    for (std::size_t k = 0; k < samples; ++k) held_[base + k] = static_cast<float>(in[k]);
    cubicRun(std::numeric_limits<std::size_t>::max(), out);
}

template <typename Sample>
void Resampler::cubicFlush(std::vector<Sample>& out) {
    if (inputRate_hz_ != 0) {
        // Silence after the last frame lets the reads up to it complete.
        const std::size_t realEnd = held_.size() / 2;
        held_.resize(held_.size() + 4, 0.0f);
        cubicRun(realEnd, out);
    }
    held_.assign(2, 0.0f);
    frame_ = 1;
    phase_ = 0;
    inputRate_hz_ = 0;
}

void Resampler::process(std::span<const std::int16_t> in, std::uint32_t inputRate_hz, std::vector<float>& out) {
    if (converter_ == Converter::Cubic) {
        if (!ok() || inputRate_hz == 0 || in.size() < 2) return;
        cubicProcess(in, inputRate_hz, out);
        return;
    }
    if (state_ == nullptr || inputRate_hz == 0 || in.size() < 2) return;
    if (inputRate_hz != inputRate_hz_) {
        const double ratio = static_cast<double>(outputRate_hz_) / inputRate_hz;
        if (src_is_valid_ratio(ratio) == 0) return;
        ratio_ = ratio;
        // A step change: no glide from the previous ratio.
        if (inputRate_hz_ != 0) src_set_ratio(state_, ratio_);
        inputRate_hz_ = inputRate_hz;
    }
    const std::size_t frames = in.size() / 2;
    input_.resize(2 * frames);
    src_short_to_float_array(in.data(), input_.data(), static_cast<int>(2 * frames));
    run(frames, false, out);
}

void Resampler::process(std::span<const std::int16_t> in, std::uint32_t inputRate_hz, std::vector<std::int16_t>& out) {
    if (converter_ == Converter::Cubic) {
        if (!ok() || inputRate_hz == 0 || in.size() < 2) return;
        cubicProcess(in, inputRate_hz, out);
        return;
    }
    converted_.clear();
    process(in, inputRate_hz, converted_);
    toShorts(converted_, out);
}

void Resampler::flush(std::vector<float>& out) {
    if (converter_ == Converter::Cubic) {
        if (!ok()) return;
        cubicFlush(out);
        return;
    }
    if (state_ == nullptr) return;
    if (inputRate_hz_ != 0) run(0, true, out);
    src_reset(state_);
    inputRate_hz_ = 0;
}

void Resampler::flush(std::vector<std::int16_t>& out) {
    if (converter_ == Converter::Cubic) {
        if (!ok()) return;
        cubicFlush(out);
        return;
    }
    converted_.clear();
    flush(converted_);
    toShorts(converted_, out);
}

WavWriter::WavWriter(const std::string& path, std::uint32_t rate_hz) {
    if (!validRate(rate_hz)) {
        error_ = rateError(rate_hz);
        return;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error_ = "cannot open '" + path + "' for writing";
        return;
    }
    std::array<std::uint8_t, kWavHeader_bytes> h{};
    const auto tag = [&](std::size_t at, const char* s) { std::copy_n(s, 4, h.begin() + at); };
    tag(0, "RIFF");
    put32(&h[4], 36);  // sizes are fixed on close
    tag(8, "WAVE");
    tag(12, "fmt ");
    put32(&h[16], 16);
    put16(&h[20], 1);  // PCM
    put16(&h[22], 2);  // stereo
    put32(&h[24], rate_hz);
    put32(&h[28], rate_hz * 4);
    put16(&h[32], 4);   // block align
    put16(&h[34], 16);  // bits per sample
    tag(36, "data");
    put32(&h[40], 0);
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) error_ = "cannot write '" + path + "'";
}

WavWriter::~WavWriter() { close(); }

bool WavWriter::write(std::span<const std::int16_t> in) {
    if (file_ == nullptr || !ok()) return false;
    const std::size_t frames = in.size() / 2;
    if (frames == 0) return true;  // an empty block may come with no buffer at all
    // RIFF sizes are 32 bits: refuse to grow past them rather than write a broken file.
    constexpr std::uint64_t kMaxFrames = (std::numeric_limits<std::uint32_t>::max() - kWavHeader_bytes) / 4;
    if (frames_ + frames > kMaxFrames) {
        error_ = "WAV file would exceed 4 GiB";
        return false;
    }
    if constexpr (std::endian::native == std::endian::little) {
        // The file's byte order already: no copy.
        if (std::fwrite(in.data(), 2, 2 * frames, file_) != 2 * frames) {
            error_ = "write failed";
            return false;
        }
        frames_ += frames;
        return true;
    }
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t done = 0;
    while (done < 2 * frames) {
        const std::size_t n = std::min<std::size_t>(2 * frames - done, bytes.size() / 2);
        for (std::size_t i = 0; i < n; ++i) put16(&bytes[2 * i], static_cast<std::uint16_t>(in[done + i]));
        if (std::fwrite(bytes.data(), 1, 2 * n, file_) != 2 * n) {
            error_ = "write failed";
            return false;
        }
        done += n;
    }
    frames_ += frames;
    return true;
}

bool WavWriter::close() {
    if (file_ == nullptr) return ok();
    const auto data_bytes = static_cast<std::uint32_t>(frames_ * 4);
    std::array<std::uint8_t, 4> v{};
    bool good = ok();
    put32(v.data(), data_bytes + 36);
    good = good && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(v.data(), 1, 4, file_) == 4;
    put32(v.data(), data_bytes);
    good = good && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(v.data(), 1, 4, file_) == 4;
    good = std::fclose(file_) == 0 && good;
    file_ = nullptr;
    if (!good && ok()) error_ = "write failed";
    return good;
}

WavFileSink::WavFileSink(const std::string& path, std::uint32_t rate_hz, Resampler::Converter converter)
    : resampler_(rate_hz, converter), writer_(path, rate_hz) {}

void WavFileSink::consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) {
    constexpr std::size_t kConvertSamples = 2 * 2048;
    if (rate_hz != pendingRate_hz_) convertPending();
    pendingRate_hz_ = rate_hz;
    pending_.insert(pending_.end(), interleavedStereo.begin(), interleavedStereo.end() - interleavedStereo.size() % 2);
    if (pending_.size() >= kConvertSamples) convertPending();
}

void WavFileSink::convertPending() {
    constexpr std::size_t kWriteSamples = 16384;
    if (!pending_.empty()) resampler_.process(pending_, pendingRate_hz_, converted_);
    pending_.clear();
    if (converted_.size() >= kWriteSamples) {
        writer_.write(converted_);
        converted_.clear();
    }
}

bool WavFileSink::close() {
    convertPending();
    resampler_.flush(converted_);
    writer_.write(converted_);
    converted_.clear();
    return writer_.close() && resampler_.ok();
}

}  // namespace meghivo::host
