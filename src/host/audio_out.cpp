/*
 * Turns the chip's interleaved 16-bit stereo output into an audio file. AudioFileSink gathers
 * frames of one input rate into jobs; one Resampler converts them in order, using the own
 * polyphase converter for medium quality where it accepts the ratio, libsoxr otherwise, and
 * passing samples through when the rates match. AudioFileWriter then writes each job in queue
 * order through libsndfile's virtual I/O onto an OutputFile, or through Pipe for a WAV on a
 * stream. With a worker thread it converts and writes while the producer may help convert; without
 * one, submit does both. Only close commits the file.
 */
#include "host/audio_out.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <initializer_list>

#include "host/console.h"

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
// Kept in ResampleQuality's order: process picks the recipe by using the enum's numeric value as
// an index.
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
    // The last dot or slash decides: 'Song.WAV' gives '.wav', while 'dir.v2/out' ends in a slash
    // and has no extension.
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

Resampler::Resampler(std::uint32_t outputRate_hz, ResampleQuality quality)
    : outputRate_hz_(outputRate_hz), quality_(quality) {
    // An invalid rate is recorded as the error here, and nothing is built.
    if (!validRate(outputRate_hz)) error_ = rateError(outputRate_hz);
}

Resampler::~Resampler() { drop(); }

void Resampler::drop() {
    if (soxr_ != nullptr) soxr_delete(soxr_);
    soxr_ = nullptr;
    own_.reset();
    // Zeroing the input rate makes the next process call build a converter afresh, since process
    // never accepts a rate of 0.
    inputRate_hz_ = 0;
}

void Resampler::run(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out) {
    // Room for what this input yields plus what the filter may still release; a null input
    // drains the filter.
    const double ratio = static_cast<double>(outputRate_hz_) / inputRate_hz_;
    // Example: 8192 input frames from 22050 Hz to 44100 Hz give room for 16384 + 1024 = 17408
    // frames; a drain passes zero frames and gets 1024.
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(frames) * ratio) + 1024;
    // soxr writes into a buffer kept between calls, so nothing is cleared only to be overwritten.
    if (scratch_.size() < kChannels * room) scratch_.resize(kChannels * room);
    while (true) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t err = soxr_process(soxr_, in, frames, &used, scratch_.data(), room, &made);
        out.insert(out.end(), scratch_.begin(),
                   scratch_.begin() + static_cast<std::ptrdiff_t>(kChannels * made));
        if (err != nullptr) {
            error_ = std::string("resampler: ") + err;
            return;
        }
        if (in == nullptr) {
            // Draining repeats until the filter yields nothing more.
            if (made == 0) return;
            continue;
        }
        in += kChannels * used;
        frames -= used;
        // A full buffer may mean output is still pending, so the loop runs again even when all
        // input is used.
        if (frames == 0 && made < room) return;
    }
}

void Resampler::process(std::span<const std::int16_t> in, std::uint32_t inputRate_hz,
                        std::vector<std::int16_t>& out) {
    // A zero rate and fewer samples than one frame are ignored; a trailing partial frame is
    // dropped below.
    if (!ok() || inputRate_hz == 0 || in.size() < kChannels) return;
    if (inputRate_hz != inputRate_hz_) {
        // The old converter is drained into out before the new rate takes over; flush also drops
        // it, so only a converter for the new rate is built below.
        flush(out);
        inputRate_hz_ = inputRate_hz;
        // medium is ours where the two rates have a small ratio, libsoxr's elsewhere.
        if (inputRate_hz != outputRate_hz_ && quality_ == ResampleQuality::Medium)
            own_ = PolyphaseConverter::create(inputRate_hz, outputRate_hz_, kMediumShape);
        // Reached for every quality but medium, and for medium when the own converter was not
        // created; equal rates build nothing and pass samples through.
        if (inputRate_hz != outputRate_hz_ && own_ == nullptr) {
            const auto& q = kQualities[static_cast<std::size_t>(quality_)];
            soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
            // Rounding only: dither would make the output depend on a noise generator.
            io.flags |= SOXR_NO_DITHER;
            const soxr_quality_spec_t quality = soxr_quality_spec(q.recipe, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            soxr_error_t err = nullptr;
            soxr_ = soxr_create(inputRate_hz, outputRate_hz_, kChannels, &err, &io, &quality, &runtime);
            // On failure the error is kept and the resampler dropped.
            if (soxr_ == nullptr || err != nullptr) {
                error_ = std::string("resampler: ") + (err != nullptr ? err : "cannot start");
                drop();
                return;
            }
        }
    }
    const std::size_t frames = in.size() / kChannels;
    if (own_ != nullptr) {
        own_->process(in.first(frames * kChannels), out);
        return;
    }
    if (soxr_ == nullptr) {
        // The output rate is the chip's own: its samples as they are.
        out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(kChannels * frames));
        return;
    }
    run(in.data(), frames, out);
}

void Resampler::flush(std::vector<std::int16_t>& out) {
    // Tail output is released only while ok() holds; either way the converters are dropped and the
    // next process builds new ones.
    if (own_ != nullptr && ok()) own_->flush(out);
    if (soxr_ != nullptr && ok()) run(nullptr, 0, out);
    drop();
}

bool knownAudioExtension(const std::string& path) { return formatFor(path).has_value(); }

// A stream (standard output, a pipe) as a file libsndfile can write a WAV to: bytes go out in
// order, and the header, which libsndfile fixes by seeking back on close, is held until the
// first sample arrives and then sent with the length it will have (or "unknown", as streams do).
class AudioFileWriter::Pipe {
public:
    // dataBytes is the exact size of the data chunk, or nullopt when the length is not known in
    // advance.
    Pipe(OutputFile& out, std::optional<std::uint64_t> dataBytes) : out_(out), dataBytes_(dataBytes) {}

    SF_VIRTUAL_IO io() const {
        SF_VIRTUAL_IO v{};
        v.get_filelen = [](void* self) { return static_cast<Pipe*>(self)->end_; };
        v.seek = [](sf_count_t offset, int whence, void* self) {
            auto& p = *static_cast<Pipe*>(self);
            // Seeking only moves the position; bytes already sent are not touched.
            p.pos_ = whence == SEEK_SET ? offset : whence == SEEK_CUR ? p.pos_ + offset : p.end_ + offset;
            return p.pos_;
        };
        // Nothing can be read back from a stream, so every read yields zero bytes.
        v.read = [](void*, sf_count_t, void*) { return sf_count_t{0}; };
        v.write = [](const void* data, sf_count_t count, void* self) {
            return static_cast<Pipe*>(self)->write(static_cast<const std::uint8_t*>(data), count);
        };
        v.tell = [](void* self) { return static_cast<Pipe*>(self)->pos_; };
        return v;
    }
    // Sends the header if no sample ever came; false when the stream failed.
    bool finish() {
        if (!headerSent_) sendHeader();
        return out_.ok();
    }

private:
    sf_count_t write(const std::uint8_t* data, sf_count_t count) {
        // The first write that continues exactly where the buffered bytes end is taken as sample
        // data, so the header goes out just before it; the first write, at position 0, never
        // triggers this.
        if (!headerSent_ && pos_ > 0 && pos_ == static_cast<sf_count_t>(header_.size())) sendHeader();
        if (!headerSent_) {
            header_.resize(std::max<std::size_t>(header_.size(), static_cast<std::size_t>(pos_ + count)));
            std::copy_n(data, count, header_.begin() + pos_);
        } else if (pos_ == sent_) {
            // Only bytes at the stream's end go out; a failed stream write reports zero bytes to
            // libsndfile.
            if (!out_.write(data, static_cast<std::size_t>(count))) return sf_count_t{0};
            sent_ += count;
        }  // else the header again, already sent
        pos_ += count;
        end_ = std::max(end_, pos_);
        return count;
    }
    void sendHeader() {
        const std::size_t n = header_.size();
        // Patched only when the header ends in the data chunk's id and size, its last eight bytes;
        // the size check keeps both patch offsets inside the header.
        if (n >= 12 && std::equal(header_.end() - 8, header_.end() - 4, "data")) {
            const auto put32 = [&](std::size_t at, std::uint64_t v) {
                for (int i = 0; i < 4; ++i) header_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            };
            // Example: a 44-byte header with exactly 1000 frames gives data 4000 and RIFF size
            // 4036; without a length, data is 0xFFFFFFFF - 44 and the RIFF size 0xFFFFFFF7.
            const std::uint64_t data = dataBytes_.value_or(0xFFFF'FFFFu - n);
            put32(n - 4, data);
            put32(4, data + n - 8);
        }
        out_.write(header_.data(), n);
        sent_ = static_cast<sf_count_t>(n);
        headerSent_ = true;
    }

    OutputFile& out_;
    std::optional<std::uint64_t> dataBytes_;
    std::vector<std::uint8_t> header_;
    bool headerSent_ = false;
    // pos_ is libsndfile's current position, end_ the furthest it has written, sent_ the bytes
    // handed to the stream.
    sf_count_t pos_ = 0;
    sf_count_t end_ = 0;
    sf_count_t sent_ = 0;
};

namespace {

// libsndfile's view of a file we own: every write goes through our checks.
SF_VIRTUAL_IO outputFileIo() {
    SF_VIRTUAL_IO v{};
    v.get_filelen = [](void* f) -> sf_count_t { return static_cast<OutputFile*>(f)->size(); };
    v.seek = [](sf_count_t offset, int whence, void* f) -> sf_count_t {
        return static_cast<OutputFile*>(f)->seek(offset, whence);
    };
    v.read = [](void* data, sf_count_t count, void* f) -> sf_count_t {
        return std::max<std::int64_t>(
            0, static_cast<OutputFile*>(f)->read(data, static_cast<std::size_t>(count)));
    };
    v.write = [](const void* data, sf_count_t count, void* f) -> sf_count_t {
        return static_cast<OutputFile*>(f)->write(data, static_cast<std::size_t>(count)) ? count : 0;
    };
    v.tell = [](void* f) -> sf_count_t { return static_cast<OutputFile*>(f)->tell(); };
    return v;
}

// A WAV file counts its bytes in 32 bits.
constexpr std::uint64_t kWavMax_bytes = 0xFFFF'FFFFu;
// With this 44-byte header and 4 bytes per stereo 16-bit frame, a seekable WAV stops at
// (4294967295 - 44) / 4 = 1073741812 frames.
constexpr std::uint64_t kWavHeader_bytes = 44;

}  // namespace

// Checks in order the rate range, a known extension, then the rates Opus and MP3 accept; other
// formats take any rate in range.
std::optional<std::string> audioFormatProblem(const std::string& path, std::uint32_t rate_hz) {
    if (!validRate(rate_hz)) return rateError(rate_hz);
    const auto format = formatFor(path);
    if (!format) return std::string("unknown audio format (use ") + kAudioExtensions + ")";
    // What the encoders take, said before anything is written.
    const auto takes = [&](std::initializer_list<std::uint32_t> rates,
                           const char* name) -> std::optional<std::string> {
        if (std::find(rates.begin(), rates.end(), rate_hz) != rates.end()) return std::nullopt;
        std::string list;
        // Joins with commas and ' or ' before the last: Opus at 44100 Hz yields 'Opus takes 8000,
        // 12000, 16000, 24000 or 48000 Hz, not 44100'.
        for (const std::uint32_t r : rates)
            list += (list.empty() ? "" : r == *(rates.end() - 1) ? " or " : ", ") + std::to_string(r);
        return std::string(name) + " takes " + list + " Hz, not " + std::to_string(rate_hz);
    };
    if (*format == (SF_FORMAT_OGG | SF_FORMAT_OPUS)) return takes({8000, 12000, 16000, 24000, 48000}, "Opus");
    if ((*format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        return takes({8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}, "MP3");
    return std::nullopt;
}

std::string writeFailure(const std::string& path, const std::string& reason) {
    return (path == "-" ? std::string("cannot write to standard output")
                        : "cannot write '" + printable(path) + "'") +
           ": " + reason;
}

AudioFileWriter::AudioFileWriter(const std::string& path, std::uint32_t rate_hz,
                                 std::optional<std::uint64_t> exactFrames)
    : path_(path), exactFrames_(exactFrames) {
    if (const auto problem = audioFormatProblem(path, rate_hz)) {
        error_ = writeFailure(path, *problem);
        return;
    }
    const int format = *formatFor(path);
    // Vorbis, Opus and MP3 are not 16-bit PCM, so write feeds them floats.
    lossy_ = (format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_hz);
    info.channels = 2;
    info.format = format;
    out_ = path == "-" ? OutputFile::standardOutput() : OutputFile::create(path);
    if (!out_.ok()) {
        error_ = writeFailure(path, out_.reason());
        return;
    }
    // A WAV on an output that cannot seek goes through Pipe, given four bytes per stereo 16-bit
    // frame as its data size when the frame count is exact.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && !out_.seekable()) {
        pipe_ = std::make_unique<Pipe>(out_, exactFrames ? std::optional(*exactFrames * 4) : std::nullopt);
        SF_VIRTUAL_IO io = pipe_->io();
        file_ = sf_open_virtual(&io, SFM_WRITE, &info, pipe_.get());
    } else {
        // A file's WAV header cannot count past 4 GiB; a stream's says "unknown" and goes on.
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV)
            wavLimit_frames_ = (kWavMax_bytes - kWavHeader_bytes) / 4;
        SF_VIRTUAL_IO io = outputFileIo();
        file_ = sf_open_virtual(&io, SFM_WRITE, &info, &out_);
    }
    if (file_ == nullptr) {
        // The output's own reason is used when it has failed; otherwise libsndfile's last error
        // string.
        error_ = writeFailure(path, out_.ok() ? std::string(sf_strerror(nullptr)) : out_.reason());
        out_.abort();
    }
}

AudioFileWriter::~AudioFileWriter() { abandon(); }

void AudioFileWriter::abandon() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    out_.abort();
}

bool AudioFileWriter::fail(const std::string& reason) {
    // Only the first failure is kept; later ones just return false.
    if (ok()) error_ = writeFailure(path_, reason);
    return false;
}

bool AudioFileWriter::write(std::span<const std::int16_t> in) {
    if (file_ == nullptr || !ok()) return false;
    auto frames = static_cast<sf_count_t>(in.size() / 2);
    // Samples past the exact frame count are dropped while the call still succeeds; an odd
    // trailing sample is ignored.
    if (exactFrames_) frames = std::min(frames, static_cast<sf_count_t>(*exactFrames_ - frames_));
    if (frames <= 0) return true;
    if (wavLimit_frames_ && frames_ + static_cast<std::uint64_t>(frames) > *wavLimit_frames_)
        return fail("a WAV file holds at most 4 GiB; use .flac for longer");
    sf_count_t written = 0;
    if (lossy_) {
        floats_.resize(2 * static_cast<std::size_t>(frames));
        // Scaled so -32768 maps to -1.0 and 32767 to just under 1.0.
        for (std::size_t i = 0; i < floats_.size(); ++i) floats_[i] = in[i] * (1.0f / 32768.0f);
        written = sf_writef_float(file_, floats_.data(), frames);
    } else {
        written = sf_writef_short(file_, in.data(), frames);
    }
    // Our own check first: an encoder may drop a failed write and report success.
    if (!out_.ok()) return fail(out_.reason());
    if (written != frames) return fail(std::string("the encoder failed (") + sf_strerror(file_) + ")");
    frames_ += static_cast<std::uint64_t>(frames);
    return true;
}

bool AudioFileWriter::close() {
    // There is no encoder after a failed start or an abandon, so the output is only aborted.
    if (file_ == nullptr) {
        out_.abort();
        return ok();
    }
    if (exactFrames_ && ok()) {
        const std::vector<std::int16_t> silence(2 * 4096, 0);
        // Pads with silence 4096 frames at a time; write caps the last block, and a failed write
        // ends the loop.
        while (frames_ < *exactFrames_ && write(silence)) {}
    }
    const int err = sf_close(file_);
    file_ = nullptr;
    // After sf_close, so a pipe that never saw a sample still gets its header.
    if (pipe_) pipe_->finish();
    if (!out_.ok()) fail(out_.reason());
    if (err != 0) fail(std::string("the encoder failed (") + sf_error_number(err) + ")");
    // Only a run with no error is committed; the earliest failure is the one reported.
    if (ok() && !out_.commit()) fail(out_.reason());
    if (!ok()) out_.abort();
    return ok();
}

AudioFileSink::AudioFileSink(const std::string& path, std::uint32_t rate_hz, ResampleQuality quality,
                             std::optional<std::uint64_t> exactFrames, bool twoThreads)
    : converter_(rate_hz, quality), writer_(path, rate_hz, exactFrames), path_(path) {
    // Both parts are constructed either way; the first error found is the one kept.
    if (!converter_.ok()) fail(writeFailure(path, converter_.error()));
    if (!writer_.ok()) fail(writer_.error());
    // The worker starts only when set-up succeeded; otherwise submit converts and writes on the
    // caller's thread.
    if (twoThreads && ok()) worker_ = std::thread([this] { work(); });
}

// Without an earlier close this discards the output.
AudioFileSink::~AudioFileSink() { finish(false); }

void AudioFileSink::fail(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (error_.empty()) error_ = what;
    failed_.store(true, std::memory_order_relaxed);
}

void AudioFileSink::consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) {
    constexpr std::size_t kBlockFrames = 8192;
    if (!ok() || closed_) return;
    // A rate change submits what was gathered at the old rate, so each job holds a single rate.
    if (rate_hz != pendingRate_hz_ && !pending_.empty()) submit(false);
    pendingRate_hz_ = rate_hz;
    pending_.insert(pending_.end(), interleavedStereo.begin(), interleavedStereo.end());
    // 2 * kBlockFrames counts samples, so a job holds at least 8192 frames; calls of 1000 frames
    // submit on the ninth, with 9000 frames.
    if (pending_.size() >= 2 * kBlockFrames) submit(false);
}

// Callers hold mutex_. Returns the first job not yet converted, or null while an earlier one is
// converting, because the one Resampler carries its filter state from block to block.
AudioFileSink::Job* AudioFileSink::claimJob() {
    // The converter takes its blocks in order, one at a time.
    for (auto& job : queue_) {
        if (job->step == Step::Done) continue;
        if (job->step == Step::Converting) return nullptr;
        job->step = Step::Converting;
        return job.get();
    }
    return nullptr;
}

void AudioFileSink::convert(Job& job) {
    // Runs without the lock; only claimJob's rule keeps two conversions apart.
    converter_.process(job.in, job.rate_hz, job.out);
    // The last job also drains the converter's tail into its output.
    if (job.last) converter_.flush(job.out);
    if (!converter_.ok()) fail(writeFailure(path_, converter_.error()));
    std::lock_guard lock(mutex_);
    job.step = Step::Done;
    changed_.notify_all();
}

std::unique_ptr<AudioFileSink::Job> AudioFileSink::freshJob() {
    std::lock_guard lock(mutex_);
    // Spare jobs are reused so their buffers keep their capacity.
    if (spare_.empty()) return std::make_unique<Job>();
    auto job = std::move(spare_.back());
    spare_.pop_back();
    return job;
}

void AudioFileSink::submit(bool last) {
    auto job = freshJob();
    job->rate_hz = pendingRate_hz_;
    job->last = last;
    job->step = Step::Waiting;
    // The chip's frames go with the job; the job's old buffers, emptied, take the next ones.
    job->in.swap(pending_);
    pending_.clear();
    job->out.clear();
    Job* const mine = job.get();
    std::unique_lock lock(mutex_);
    // A few blocks ahead at most: the file may be slower than the chip.
    changed_.wait(lock, [&] { return queue_.size() < 4; });
    queue_.push_back(std::move(job));
    changed_.notify_all();
    // Without a worker the queue is empty before this push, so the job just pushed is the front
    // popped below.
    if (!worker_.joinable()) {
        lock.unlock();
        mine->step = Step::Converting;
        convert(*mine);
        write(*mine);
        lock.lock();
        spare_.push_back(std::move(queue_.front()));
        queue_.pop_front();
        return;
    }
    // The other thread is falling behind: help with the converting instead of running ahead.
    while (queue_.size() >= 3) {
        // Claims later jobs while three or more are queued; null means a conversion is already
        // running.
        Job* const job = claimJob();
        if (job == nullptr) break;
        lock.unlock();
        convert(*job);
        lock.lock();
    }
}

void AudioFileSink::write(Job& job) {
    if (!writer_.write(job.out)) fail(writer_.error());
}

void AudioFileSink::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        // Writing the front job comes before claiming a conversion, and only the front is written,
        // so the file receives jobs in queue order.
        const auto written = [&] { return !queue_.empty() && queue_.front()->step == Step::Done; };
        Job* job = nullptr;
        changed_.wait(lock, [&] { return written() || (job = claimJob()) != nullptr; });
        if (job != nullptr) {
            lock.unlock();
            convert(*job);
            lock.lock();
            continue;
        }
        // Only this thread pops the queue while it runs, so front stays valid while the lock is
        // released.
        Job* const front = queue_.front().get();
        lock.unlock();
        write(*front);
        lock.lock();
        const bool last = front->last;
        spare_.push_back(std::move(queue_.front()));
        queue_.pop_front();
        changed_.notify_all();
        // The last job ends the thread once it is written.
        if (last) return;
    }
}

bool AudioFileSink::close() { return finish(true); }

bool AudioFileSink::finish(bool keep) {
    if (closed_) return ok();
    // Marked first so that a later consume or finish does nothing more.
    closed_ = true;
    // The last block also ends the second thread.
    if (worker_.joinable() || (keep && ok())) submit(true);
    if (worker_.joinable()) worker_.join();
    // When discarding with no worker, nothing is submitted: pending frames are dropped with the
    // output.
    if (!keep)
        writer_.abandon();
    else if (!writer_.close())
        fail(writer_.error());
    return ok();
}

}  // namespace meghivo::host
