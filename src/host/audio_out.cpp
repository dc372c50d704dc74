#include "host/audio_out.h"

#include <samplerate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace meghivo::host {

namespace {

constexpr std::size_t kChunk_frames = 4096;
constexpr std::uint32_t kWavHeader_bytes = 44;

bool validRate(std::uint32_t rate_hz) { return rate_hz >= kMinOutputRate_hz && rate_hz <= kMaxOutputRate_hz; }

std::string rateError(std::uint32_t rate_hz) {
    return "unsupported output rate " + std::to_string(rate_hz) + " Hz (use " +
           std::to_string(kMinOutputRate_hz) + ".." + std::to_string(kMaxOutputRate_hz) + ")";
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

}  // namespace

Resampler::Resampler(std::uint32_t outputRate_hz, Converter converter)
    : outputRate_hz_(outputRate_hz), chunk_(2 * kChunk_frames) {
    if (!validRate(outputRate_hz)) {
        error_ = rateError(outputRate_hz);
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

void Resampler::process(std::span<const std::int16_t> in, std::uint32_t inputRate_hz,
                        std::vector<float>& out) {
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

void Resampler::process(std::span<const std::int16_t> in, std::uint32_t inputRate_hz,
                        std::vector<std::int16_t>& out) {
    converted_.clear();
    process(in, inputRate_hz, converted_);
    toShorts(converted_, out);
}

void Resampler::flush(std::vector<float>& out) {
    if (state_ == nullptr) return;
    if (inputRate_hz_ != 0) run(0, true, out);
    src_reset(state_);
    inputRate_hz_ = 0;
}

void Resampler::flush(std::vector<std::int16_t>& out) {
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
    pending_.insert(pending_.end(), interleavedStereo.begin(),
                    interleavedStereo.end() - interleavedStereo.size() % 2);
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
