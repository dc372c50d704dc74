// From the chip's own rate to the listener: a streaming converter to the output rate (our own
// polyphase filter for the default level, libsoxr for the others), an audio file writer that
// picks its format by extension (libsndfile), and the sink that joins both for offline renders
// and headless captures.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/output_file.h"
#include "host/polyphase.h"
#include "machine/audio_timeline.h"

struct soxr;
struct sf_private_tag;

namespace meghivo::host {

inline constexpr std::uint32_t kMinOutputRate_hz = 8000;
inline constexpr std::uint32_t kMaxOutputRate_hz = 192000;

// The converter's quality levels, cheapest first: libsoxr's, with medium our own where it can.
enum class ResampleQuality { Quick, Low, Medium, High, VeryHigh };
// 16-bit precision for a 16-bit output: its error against very-high is the output's own rounding.
inline constexpr ResampleQuality kDefaultResampleQuality = ResampleQuality::Medium;
std::optional<ResampleQuality> resampleQualityNamed(std::string_view name);
// medium's filter where our own converter takes the ratio, libsoxr's medium recipe: flat to 91 %
// of the lower rate's band, and 16 bits' rejection (96 dB) from its edge on.
inline constexpr FilterShape kMediumShape{0.91, 1.0, 96};

// Interleaved int16 stereo frames at a changing input rate -> the same at a fixed output rate, in
// blocks of any size. Deterministic: the same input gives the same output.
// Input already at the output rate passes untouched, with no converter at all.
class Resampler {
public:
    explicit Resampler(std::uint32_t outputRate_hz = 48000,
                       ResampleQuality quality = kDefaultResampleQuality);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::uint32_t outputRate_hz() const { return outputRate_hz_; }

    // Converts a block and appends the frames it yields to out. A new input rate drains the
    // converter and starts a fresh one. A block at rate 0 is dropped.
    void process(std::span<const std::int16_t> interleaved, std::uint32_t inputRate_hz,
                 std::vector<std::int16_t>& out);
    // End of the stream: appends what the filter still holds, then starts afresh.
    void flush(std::vector<std::int16_t>& out);

private:
    void run(const std::int16_t* in, std::size_t frames, std::vector<std::int16_t>& out);
    void drop();

    static constexpr unsigned kChannels = 2;
    std::uint32_t outputRate_hz_;
    ResampleQuality quality_;
    soxr* soxr_ = nullptr;
    std::unique_ptr<PolyphaseConverter> own_;
    std::uint32_t inputRate_hz_ = 0;
    std::vector<std::int16_t> scratch_;
    std::string error_;
};

// The formats --render and --audio-out write, by the file's extension.
inline constexpr const char* kAudioExtensions = ".wav, .flac, .ogg, .opus or .mp3";
// Whether a path names a format we write ("-" is WAV on standard output).
bool knownAudioExtension(const std::string& path);
// Why this path cannot be written at this rate (an unknown format, a rate its encoder does
// not take), before anything is written; nullopt when it can.
std::optional<std::string> audioFormatProblem(const std::string& path, std::uint32_t rate_hz);
// "cannot write '<path>': <reason>", or "... to standard output" for "-".
std::string writeFailure(const std::string& path, const std::string& reason);

// A stereo audio file at a fixed rate: 16-bit WAV, FLAC, Ogg Vorbis, Opus or MP3 by the
// path's extension; "-" writes WAV to standard output. Written whole or not at all (see
// OutputFile): only close() makes the file appear; a failure or destruction removes it.
class AudioFileWriter {
public:
    // exactFrames, when given, is the length the file will have: more is cut, less is padded
    // with silence, and a WAV sent to standard output can state its length up front.
    AudioFileWriter(const std::string& path, std::uint32_t rate_hz,
                    std::optional<std::uint64_t> exactFrames = std::nullopt);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    bool ok() const { return error_.empty(); }
    // "cannot write '<path>': <reason>".
    const std::string& error() const { return error_; }
    bool write(std::span<const std::int16_t> interleavedStereo);
    // Finishes the file and puts it in place; false, with nothing in place, on any failure.
    bool close();
    // Drops the file: nothing is put in place.
    void abandon();
    std::uint64_t framesWritten() const { return frames_; }

    class Pipe;

private:
    bool fail(const std::string& reason);

    std::string path_;
    OutputFile out_;
    sf_private_tag* file_ = nullptr;
    std::unique_ptr<Pipe> pipe_;
    std::optional<std::uint64_t> wavLimit_frames_;
    std::optional<std::uint64_t> exactFrames_;
    // The lossy encoders take float: libsndfile's 16-bit path into its MP3 encoder is off in level.
    bool lossy_ = false;
    std::vector<float> floats_;
    std::uint64_t frames_ = 0;
    std::string error_;
};

// What a listener would hear, into an audio file at the given rate. The chip's frames go to
// the converter in blocks, so a render may convert and write on a second thread while the chip
// runs on the first, which lends a hand with the converting when that thread falls behind. The
// converter still sees its blocks in order and the file gets them in order: the bytes are the
// same with one thread or two.
class AudioFileSink final : public machine::AudioSink {
public:
    AudioFileSink(const std::string& path, std::uint32_t rate_hz,
                  ResampleQuality quality = kDefaultResampleQuality,
                  std::optional<std::uint64_t> exactFrames = std::nullopt, bool twoThreads = false);
    ~AudioFileSink() override;
    AudioFileSink(const AudioFileSink&) = delete;
    AudioFileSink& operator=(const AudioFileSink&) = delete;

    void consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) override;
    bool ok() const { return !failed_.load(std::memory_order_relaxed); }
    // What failed, as a line naming the file and the reason; complete once close() has returned.
    const std::string& error() const { return error_; }
    // Drains the converter and finishes the file; false when anything failed to be written,
    // and then no file is put in place. A sink destroyed unclosed leaves no file either.
    bool close();
    std::uint64_t framesWritten() const { return writer_.framesWritten(); }

private:
    enum class Step : std::uint8_t { Waiting, Converting, Done };
    // A block of chip frames on its way: converted, then into the file.
    struct Job {
        std::vector<std::int16_t> in, out;
        Step step = Step::Waiting;
        std::uint32_t rate_hz = 0;
        bool last = false;
    };
    void submit(bool last);
    // A job to fill: one written before, with its buffers, or a new one.
    std::unique_ptr<Job> freshJob();
    // The oldest job not yet converted, when no other is being converted; claims it. Under mutex_.
    Job* claimJob();
    void convert(Job& job);
    void write(Job& job);
    void work();
    void fail(const std::string& what);
    bool finish(bool keep);

    Resampler converter_;
    AudioFileWriter writer_;
    std::string path_;
    // Chip frames not yet submitted, all at pendingRate_hz_.
    std::vector<std::int16_t> pending_;
    std::uint32_t pendingRate_hz_ = 0;
    std::atomic<bool> failed_{false};
    std::string error_;
    bool closed_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Job>> queue_;   // jobs not yet written, oldest first
    std::vector<std::unique_ptr<Job>> spare_;  // written jobs, their buffers kept for reuse
    std::thread worker_;
};

}  // namespace meghivo::host
