#include "host/audio_out.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace meghivo::host {

namespace {

bool validRate(std::uint32_t rate_hz) { return rate_hz >= kMinOutputRate_hz && rate_hz <= kMaxOutputRate_hz; }

std::string rateError(std::uint32_t rate_hz) {
    return "unsupported output rate " + std::to_string(rate_hz) + " Hz (use " +
           std::to_string(kMinOutputRate_hz) + ".." + std::to_string(kMaxOutputRate_hz) + ")";
}

struct Quality {
    const char* name;
    ResampleQuality quality;
    unsigned long recipe;
};
constexpr std::array<Quality, 5> kQualities{{
    {"quick", ResampleQuality::Quick, SOXR_QQ},
    {"low", ResampleQuality::Low, SOXR_LQ},
    {"medium", ResampleQuality::Medium, SOXR_MQ},
    {"high", ResampleQuality::High, SOXR_HQ},
    {"very-high", ResampleQuality::VeryHigh, SOXR_VHQ},
}};

struct Format {
    const char* extension;
    int format;
};
constexpr std::array<Format, 5> kFormats{{
    {".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
}};

std::optional<int> formatFor(const std::string& path) {
    if (path == "-") return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return std::nullopt;
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Format& f : kFormats)
        if (extension == f.extension) return f.format;
    return std::nullopt;
}

}  // namespace

std::optional<ResampleQuality> resampleQualityNamed(std::string_view name) {
    for (const Quality& q : kQualities)
        if (name == q.name) return q.quality;
    return std::nullopt;
}

Resampler::Resampler(std::uint32_t outputRate_hz, ResampleQuality quality, unsigned channels)
    : outputRate_hz_(outputRate_hz), quality_(quality), channels_(channels) {
    if (!validRate(outputRate_hz)) error_ = rateError(outputRate_hz);
}

Resampler::~Resampler() { drop(); }

void Resampler::drop() {
    if (soxr_ != nullptr) soxr_delete(soxr_);
    soxr_ = nullptr;
    inputRate_hz_ = 0;
}

void Resampler::run(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out) {
    // Room for what this input yields plus what the filter may still release; a null input
    // drains the filter.
    const double ratio = static_cast<double>(outputRate_hz_) / inputRate_hz_;
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(frames) * ratio) + 1024;
    // soxr writes into a buffer kept between calls, so nothing is cleared only to be overwritten.
    if (scratch_.size() < channels_ * room) scratch_.resize(channels_ * room);
    while (true) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t err = soxr_process(soxr_, in, frames, &used, scratch_.data(), room, &made);
        out.insert(out.end(), scratch_.begin(),
                   scratch_.begin() + static_cast<std::ptrdiff_t>(channels_ * made));
        if (err != nullptr) {
            error_ = std::string("resampler: ") + err;
            return;
        }
        if (in == nullptr) {
            if (made == 0) return;
            continue;
        }
        in += channels_ * used;
        frames -= used;
        if (frames == 0 && made < room) return;
    }
}

void Resampler::process(std::span<const std::int16_t> in, std::uint32_t inputRate_hz,
                        std::vector<std::int16_t>& out) {
    if (!ok() || inputRate_hz == 0 || in.size() < channels_) return;
    if (inputRate_hz != inputRate_hz_) {
        flush(out);
        inputRate_hz_ = inputRate_hz;
        if (inputRate_hz != outputRate_hz_) {
            const auto& q = kQualities[static_cast<std::size_t>(quality_)];
            soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
            // Rounding only: dither would make the output depend on a noise generator.
            io.flags |= SOXR_NO_DITHER;
            const soxr_quality_spec_t quality = soxr_quality_spec(q.recipe, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            soxr_error_t err = nullptr;
            soxr_ = soxr_create(inputRate_hz, outputRate_hz_, channels_, &err, &io, &quality, &runtime);
            if (soxr_ == nullptr || err != nullptr) {
                error_ = std::string("resampler: ") + (err != nullptr ? err : "cannot start");
                drop();
                return;
            }
        }
    }
    const std::size_t frames = in.size() / channels_;
    if (soxr_ == nullptr) {
        // The output rate is the chip's own: its samples as they are.
        out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(channels_ * frames));
        return;
    }
    run(in.data(), frames, out);
}

void Resampler::flush(std::vector<std::int16_t>& out) {
    if (soxr_ != nullptr && ok()) run(nullptr, 0, out);
    drop();
}

bool knownAudioExtension(const std::string& path) { return formatFor(path).has_value(); }

// Standard output as a file libsndfile can write a WAV to: bytes go out in order, and the
// header, which libsndfile fixes by seeking back on close, is held until the first sample
// arrives and then sent with the length it will have (or "unknown", as streams do).
class AudioFileWriter::Pipe {
public:
    explicit Pipe(std::optional<std::uint64_t> dataBytes) : dataBytes_(dataBytes) {}

    SF_VIRTUAL_IO io() const {
        SF_VIRTUAL_IO v{};
        v.get_filelen = [](void* self) { return static_cast<Pipe*>(self)->end_; };
        v.seek = [](sf_count_t offset, int whence, void* self) {
            auto& p = *static_cast<Pipe*>(self);
            p.pos_ = whence == SEEK_SET ? offset : whence == SEEK_CUR ? p.pos_ + offset : p.end_ + offset;
            return p.pos_;
        };
        v.read = [](void*, sf_count_t, void*) { return sf_count_t{0}; };
        v.write = [](const void* data, sf_count_t count, void* self) {
            return static_cast<Pipe*>(self)->write(static_cast<const std::uint8_t*>(data), count);
        };
        v.tell = [](void* self) { return static_cast<Pipe*>(self)->pos_; };
        return v;
    }
    // Sends the header if no sample ever came; false when standard output failed.
    bool finish() {
        if (!headerSent_) sendHeader();
        return std::fflush(stdout) == 0 && good_;
    }

private:
    sf_count_t write(const std::uint8_t* data, sf_count_t count) {
        if (!headerSent_ && pos_ > 0 && pos_ == static_cast<sf_count_t>(header_.size())) sendHeader();
        if (!headerSent_) {
            header_.resize(std::max<std::size_t>(header_.size(), static_cast<std::size_t>(pos_ + count)));
            std::copy_n(data, count, header_.begin() + pos_);
        } else if (pos_ == sent_) {
            good_ = good_ && std::fwrite(data, 1, static_cast<std::size_t>(count), stdout) ==
                                 static_cast<std::size_t>(count);
            sent_ += count;
        }  // else the header again, already sent
        pos_ += count;
        end_ = std::max(end_, pos_);
        return count;
    }
    void sendHeader() {
        const std::size_t n = header_.size();
        if (n >= 12 && std::equal(header_.end() - 8, header_.end() - 4, "data")) {
            const auto put32 = [&](std::size_t at, std::uint64_t v) {
                for (int i = 0; i < 4; ++i) header_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            };
            const std::uint64_t data = dataBytes_.value_or(0xFFFF'FFFFu - n);
            put32(n - 4, data);
            put32(4, data + n - 8);
        }
        good_ = good_ && std::fwrite(header_.data(), 1, n, stdout) == n;
        sent_ = static_cast<sf_count_t>(n);
        headerSent_ = true;
    }

    std::optional<std::uint64_t> dataBytes_;
    std::vector<std::uint8_t> header_;
    bool headerSent_ = false;
    bool good_ = true;
    sf_count_t pos_ = 0;
    sf_count_t end_ = 0;
    sf_count_t sent_ = 0;
};

AudioFileWriter::AudioFileWriter(const std::string& path, std::uint32_t rate_hz,
                                 std::optional<std::uint64_t> exactFrames)
    : exactFrames_(exactFrames) {
    if (!validRate(rate_hz)) {
        error_ = rateError(rate_hz);
        return;
    }
    const auto format = formatFor(path);
    if (!format) {
        error_ = std::string("unknown audio format (use ") + kAudioExtensions + ")";
        return;
    }
    lossy_ = (*format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_hz);
    info.channels = 2;
    info.format = *format;
    if (path == "-") {
        pipe_ = std::make_unique<Pipe>(exactFrames ? std::optional(*exactFrames * 4) : std::nullopt);
        SF_VIRTUAL_IO io = pipe_->io();
        file_ = sf_open_virtual(&io, SFM_WRITE, &info, pipe_.get());
    } else {
        std::error_code ec;
        const bool existed = std::filesystem::exists(path, ec);
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
        // libsndfile may leave an empty file behind when the format refuses the settings.
        if (file_ == nullptr && !existed) std::filesystem::remove(path, ec);
    }
    if (file_ == nullptr) error_ = sf_strerror(nullptr);
}

AudioFileWriter::~AudioFileWriter() { close(); }

bool AudioFileWriter::write(std::span<const std::int16_t> in) {
    if (file_ == nullptr || !ok()) return false;
    auto frames = static_cast<sf_count_t>(in.size() / 2);
    if (exactFrames_) frames = std::min(frames, static_cast<sf_count_t>(*exactFrames_ - frames_));
    if (frames <= 0) return true;
    sf_count_t written = 0;
    if (lossy_) {
        floats_.resize(2 * static_cast<std::size_t>(frames));
        for (std::size_t i = 0; i < floats_.size(); ++i) floats_[i] = in[i] * (1.0f / 32768.0f);
        written = sf_writef_float(file_, floats_.data(), frames);
    } else {
        written = sf_writef_short(file_, in.data(), frames);
    }
    if (written != frames) {
        error_ = std::string("write failed: ") + sf_strerror(file_);
        return false;
    }
    frames_ += static_cast<std::uint64_t>(frames);
    return true;
}

bool AudioFileWriter::close() {
    if (file_ == nullptr) return ok();
    if (exactFrames_ && ok()) {
        const std::vector<std::int16_t> silence(2 * 4096, 0);
        while (frames_ < *exactFrames_ && write(silence)) {}
    }
    const int err = sf_close(file_);
    file_ = nullptr;
    if (err != 0 && ok()) error_ = std::string("write failed: ") + sf_error_number(err);
    if (pipe_ && !pipe_->finish() && ok()) error_ = "write to standard output failed";
    return ok();
}

AudioFileSink::AudioFileSink(const std::string& path, std::uint32_t rate_hz, ResampleQuality quality,
                             std::optional<std::uint64_t> exactFrames, bool twoThreads)
    : converters_{Resampler(rate_hz, quality, 1), Resampler(rate_hz, quality, 1)},
      writer_(path, rate_hz, exactFrames) {
    if (!converters_[0].ok()) fail(converters_[0].error());
    if (!writer_.ok()) fail(writer_.error());
    if (twoThreads && ok()) worker_ = std::thread([this] { work(); });
}

AudioFileSink::~AudioFileSink() { close(); }

void AudioFileSink::fail(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (error_.empty()) error_ = what;
    failed_.store(true, std::memory_order_relaxed);
}

void AudioFileSink::consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) {
    constexpr std::size_t kBlockFrames = 8192;
    if (!ok() || closed_) return;
    if (rate_hz != pendingRate_hz_ && !pending_[0].empty()) submit(false);
    pendingRate_hz_ = rate_hz;
    // Split into the channels' own inputs straight away: no copy of the stereo frames.
    const std::size_t frames = interleavedStereo.size() / 2;
    const std::size_t base = pending_[0].size();
    pending_[0].resize(base + frames);
    pending_[1].resize(base + frames);
    for (std::size_t f = 0; f < frames; ++f) {
        pending_[0][base + f] = interleavedStereo[2 * f];
        pending_[1][base + f] = interleavedStereo[2 * f + 1];
    }
    if (pending_[0].size() >= kBlockFrames) submit(false);
}

std::optional<AudioFileSink::Task> AudioFileSink::claimTask() {
    std::optional<Task> best;
    std::size_t bestAt = queue_.size();
    for (unsigned c = 0; c < 2; ++c) {
        for (std::size_t at = 0; at < queue_.size(); ++at) {
            const Step step = queue_[at]->step[c];
            if (step == Step::Done) continue;
            if (step == Step::Waiting && at < bestAt) {
                best = Task{queue_[at].get(), c};
                bestAt = at;
            }
            break;  // the channel's next block is this one, whoever has it
        }
    }
    if (best) best->job->step[best->channel] = Step::Converting;
    return best;
}

void AudioFileSink::convert(Task task) {
    Job& job = *task.job;
    Resampler& converter = converters_[task.channel];
    converter.process(job.in[task.channel], job.rate_hz, job.out[task.channel]);
    if (job.last) converter.flush(job.out[task.channel]);
    if (!converter.ok()) fail(converter.error());
    std::lock_guard lock(mutex_);
    job.step[task.channel] = Step::Done;
    changed_.notify_all();
}

void AudioFileSink::submit(bool last) {
    auto job = std::make_unique<Job>();
    job->rate_hz = pendingRate_hz_;
    job->last = last;
    for (unsigned c = 0; c < 2; ++c) job->in[c].swap(pending_[c]);
    Job* const mine = job.get();
    std::unique_lock lock(mutex_);
    // A few blocks ahead at most: the file may be slower than the chip.
    changed_.wait(lock, [&] { return queue_.size() < 4; });
    queue_.push_back(std::move(job));
    changed_.notify_all();
    if (!worker_.joinable()) {
        lock.unlock();
        for (unsigned c = 0; c < 2; ++c) convert({mine, c});
        write(*mine);
        lock.lock();
        queue_.pop_front();
        return;
    }
    // The other thread is falling behind: help with the converting instead of running ahead.
    while (queue_.size() >= 3) {
        const auto task = claimTask();
        if (!task) break;
        lock.unlock();
        convert(*task);
        lock.lock();
    }
}

// Both channels joined frame by frame, into the file.
void AudioFileSink::write(Job& job) {
    const std::size_t frames = std::min(job.out[0].size(), job.out[1].size());
    interleaved_.resize(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        interleaved_[2 * f] = job.out[0][f];
        interleaved_[2 * f + 1] = job.out[1][f];
    }
    if (!writer_.write(interleaved_)) fail(writer_.error());
}

void AudioFileSink::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        const auto written = [&] {
            return !queue_.empty() && queue_.front()->step[0] == Step::Done &&
                   queue_.front()->step[1] == Step::Done;
        };
        std::optional<Task> task;
        changed_.wait(lock, [&] { return written() || (task = claimTask()).has_value(); });
        if (task) {
            lock.unlock();
            convert(*task);
            lock.lock();
            continue;
        }
        Job* const job = queue_.front().get();
        lock.unlock();
        write(*job);
        lock.lock();
        const bool last = job->last;
        queue_.pop_front();
        changed_.notify_all();
        if (last) return;
    }
}

bool AudioFileSink::close() {
    if (closed_) return ok();
    closed_ = true;
    if (worker_.joinable() || ok()) submit(true);
    if (worker_.joinable()) worker_.join();
    if (!writer_.close()) fail(writer_.error());
    return ok();
}

}  // namespace meghivo::host
