#include "host/video_out.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "host/console.h"
#include "host/output_file.h"
#include "host/screen_scaler.h"
#include "host/shown_screen.h"
#include "machine/beam.h"

namespace meghivo::host {

namespace {

using machine::BeamTiming;

constexpr int kWidth = machine::Vga::kWidth;
constexpr int kHeight = machine::Vga::kHeight;
constexpr double kProgressAfter_seconds = 5.0;
constexpr double kProgressStep_seconds = 0.25;
// A keyframe at least every 10 s of video: seeking stays quick and an hour of a still picture
// stays small.
constexpr int kKeyframeSeconds = 10;
// A frame's packet waits for the next frame, which gives its length, at most this long behind
// the sound; a picture still for longer goes out without its length (the next frame's time
// gives it) and stays well inside the muxer's interleaving window.
constexpr double kHoldSeconds = 2.0;
// Chip frames converted at a time, as the audio file sink does.
constexpr std::size_t kConvertBlock_frames = 8192;
// x264 and VP9 write bytes that depend on their thread count (x264 names it in the stream):
// fixed, so the same run gives the same bytes on any machine. One thread costs less CPU time
// in all than two (x264 ultrafast: 1.15 s against 1.32 s for the visit), and FFV1 on one
// thread, whose bytes do not depend on it, 0.56 s against 0.8 s.
constexpr int kEncoderThreads = 1;

std::string avError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

// A reader or writer of the file with a position of its own: the MP4 muxer reads back what it
// wrote while it writes elsewhere, to move its index to the front.
struct Cursor {
    OutputFile* file = nullptr;
    std::int64_t pos = 0;

    bool at() { return file->tell() == pos || file->seek(pos, SEEK_SET) == pos; }
    static int write(void* opaque, std::uint8_t* data, int size) {
        auto& c = *static_cast<Cursor*>(opaque);
        if (!c.at() || !c.file->write(data, static_cast<std::size_t>(size))) return AVERROR(EIO);
        c.pos += size;
        return size;
    }
    static int read(void* opaque, std::uint8_t* data, int size) {
        auto& c = *static_cast<Cursor*>(opaque);
        if (!c.at()) return AVERROR(EIO);
        const std::int64_t n = c.file->read(data, static_cast<std::size_t>(size));
        if (n < 0) return AVERROR(EIO);
        if (n == 0) return AVERROR_EOF;
        c.pos += n;
        return static_cast<int>(n);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto& c = *static_cast<Cursor*>(opaque);
        if (whence & AVSEEK_SIZE) return c.file->size();
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: c.pos = offset; break;
        case SEEK_CUR: c.pos += offset; break;
        case SEEK_END: c.pos = c.file->size() + offset; break;
        default: return AVERROR(EINVAL);
        }
        return c.pos;
    }
};

AVIOContext* openCursor(Cursor& cursor, bool writing) {
    constexpr int kBufferBytes = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) return nullptr;
    AVIOContext* io =
        avio_alloc_context(buffer, kBufferBytes, writing ? 1 : 0, &cursor, writing ? nullptr : &Cursor::read,
                           writing ? &Cursor::write : nullptr, &Cursor::seek);
    if (io == nullptr) av_free(buffer);
    return io;
}

void closeCursor(AVIOContext*& io) {
    if (io == nullptr) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

// Frame counts in whole output samples, rounded to the nearest: beam frames are whole
// fractions of a second, so nothing drifts however long the run.
std::int64_t samplesAt(std::uint64_t frames, std::uint32_t rate_hz) {
    const RetracePeriod p = retracePeriod();
    const auto num = static_cast<unsigned __int128>(frames) * static_cast<unsigned>(p.num) * rate_hz;
    return static_cast<std::int64_t>((2 * num + static_cast<unsigned>(p.den)) /
                                     (2 * static_cast<unsigned>(p.den)));
}

}  // namespace

std::optional<VideoContainer> videoContainerFor(const std::string& path) {
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return std::nullopt;
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".mkv") return VideoContainer::Matroska;
    if (extension == ".mp4") return VideoContainer::Mp4;
    if (extension == ".webm") return VideoContainer::WebM;
    return std::nullopt;
}

namespace {

struct Codecs {
    const char* video;
    const char* audio;
};

Codecs codecsFor(VideoContainer c) {
    switch (c) {
    case VideoContainer::Matroska: return {"ffv1", "flac"};
    case VideoContainer::Mp4: return {"libx264", "aac"};
    case VideoContainer::WebM: break;
    }
    return {"libvpx-vp9", "libopus"};
}

}  // namespace

std::optional<std::string> videoFormatProblem(const std::string& path, std::uint32_t rate_hz) {
    const auto container = videoContainerFor(path);
    if (!container) return std::string("unknown video format; the file name must end in ") + kVideoExtensions;
    const Codecs codecs = codecsFor(*container);
    for (const char* name : {codecs.video, codecs.audio})
        if (avcodec_find_encoder_by_name(name) == nullptr)
            return std::string("this FFmpeg has no ") + name + " encoder";
    const AVCodec* audio = avcodec_find_encoder_by_name(codecs.audio);
    if (audio->supported_samplerates == nullptr) return std::nullopt;
    std::string rates;
    for (const int* r = audio->supported_samplerates; *r != 0; ++r) {
        if (*r == static_cast<int>(rate_hz)) return std::nullopt;
        rates += (rates.empty() ? "" : ", ") + std::to_string(*r);
    }
    return std::string(audio->long_name) + " takes " + rates + " Hz, not " + std::to_string(rate_hz) +
           " (see --rate)";
}

RetracePeriod retracePeriod() {
    AVRational r{};
    av_reduce(&r.num, &r.den, BeamTiming::kDotsPerLine * BeamTiming::kLinesPerFrame, BeamTiming::kDotClock_hz,
              1 << 30);
    return {r.num, r.den};
}

struct VideoWriter::Impl {
    VideoOptions options;
    VideoContainer container = VideoContainer::Matroska;
    OutputFile file;
    std::string problem;  // the first failure, the file's own or not
    Cursor writer;
    std::vector<std::unique_ptr<Cursor>> readers;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    bool headerWritten = false;
    bool closed = false;

    CodecPtr video, audio;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVRational frameTime{};
    PacketPtr packet{av_packet_alloc()};

    // The picture side. A screen that repeats the one before is no new frame: the frame on
    // show lasts longer instead, so a still picture costs nothing however long it stays.
    ShownScreen shown;
    std::optional<ScreenScaler> scaler;
    std::vector<std::uint8_t> indices;
    FramePtr picture;
    std::vector<std::uint32_t> screen, previous;  // previous: the last frame's, once there is one
    std::optional<std::uint64_t> firstRetrace;
    std::uint64_t lastRetrace = 0;
    std::uint64_t frames = 0;  // in the file
    std::int64_t lastFramePts = 0, lastKeyPts = 0;
    bool lastFrameWithoutLength = false;
    // Every frame given to the encoder by its time, and whether its packet is in the file yet:
    // a packet's length runs to the next frame's time (or the end's).
    std::map<std::int64_t, bool> sent;
    std::deque<PacketPtr> held;  // the video encoder's packets waiting for their lengths
    std::optional<std::int64_t> endPts;
    std::optional<std::int64_t> firstDts;  // below 0 when the encoder reorders frames
    bool videoFlushed = false;
    double shownSeconds = 0;
    bool progressShown = false;

    // The sound side: the chip's frames, converted, then whole codec frames.
    Resampler converter;
    std::vector<std::int16_t> chip, converted;
    std::uint32_t chipRate_hz = 0;
    std::vector<std::int16_t> beforeFirstFrame;  // interleaved, until the first frame's time is known
    std::int64_t toDrop = 0;
    std::vector<std::int16_t> fifo;  // interleaved, not yet encoded
    std::int64_t audioPts = 0;
    int audioFrameSize = 0;
    FramePtr audioFrame;

    explicit Impl(const VideoOptions& o) : options(o), converter(o.rate_hz, o.quality) {}

    ~Impl() {
        if (format != nullptr) avformat_free_context(format);
        closeCursor(io);
    }

    bool ok() const { return problem.empty(); }
    void fail(const std::string& reason) {
        if (problem.empty()) problem = reason.empty() ? "write failed" : reason;
        file.fail(problem);
    }
    // The system's words when the file itself failed, ours otherwise.
    std::string error() const {
        return printable(options.path) + ": " + (file.reason().empty() ? problem : file.reason());
    }
    bool check(int err, const char* what) {
        if (err < 0) fail(std::string(what) + ": " + avError(err));
        return err >= 0;
    }

    void open() {
        if (const auto p = videoFormatProblem(options.path, options.rate_hz)) return fail(*p);
        container = *videoContainerFor(options.path);
        if (!converter.ok()) {
            fail(converter.error());
            return;
        }
        const RetracePeriod period = retracePeriod();
        frameTime = AVRational{static_cast<int>(period.num), static_cast<int>(period.den)};
        const char* muxer = container == VideoContainer::Matroska ? "matroska"
                            : container == VideoContainer::Mp4    ? "mp4"
                                                                  : "webm";
        if (!check(avformat_alloc_output_context2(&format, nullptr, muxer, nullptr), "container")) return;
        // No dates or random identifiers: the same run writes the same bytes.
        format->flags |= AVFMT_FLAG_BITEXACT;
        if (!openVideo() || !openAudio()) return;

        // The file is tested before the encoders run, so a bad path costs nothing.
        file = OutputFile::create(options.path);
        if (!file.ok()) return fail(file.reason());
        writer.file = &file;
        io = openCursor(writer, true);
        if (io == nullptr) return fail("out of memory");
        // A pipe or a device: the muxer must not count on going back.
        if (!file.seekable()) io->seekable = 0;
        // MP4's index is written last and moved to the front: without going back it is not a file.
        if (container == VideoContainer::Mp4 && !file.seekable())
            return fail("an MP4 file is finished by going back over it: write it to a file, not a pipe "
                        "(.mkv and .webm can go to a pipe)");
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->url = av_strdup(options.path.c_str());
        format->opaque = this;
        format->io_open = &Impl::openForReading;
        format->io_close2 = &Impl::closeReader;
        AVDictionary* muxing = nullptr;
        // Sharing sites can start playing before the whole file has arrived.
        if (container == VideoContainer::Mp4) av_dict_set(&muxing, "movflags", "+faststart", 0);
        const int err = avformat_write_header(format, &muxing);
        av_dict_free(&muxing);
        headerWritten = check(err, "container header");
    }

    // The MP4 muxer's second look at its own output.
    static int openForReading(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
        auto& self = *static_cast<Impl*>(s->opaque);
        if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);
        self.readers.push_back(std::make_unique<Cursor>(Cursor{&self.file, 0}));
        *pb = openCursor(*self.readers.back(), false);
        return *pb != nullptr ? 0 : AVERROR(ENOMEM);
    }
    static int closeReader(AVFormatContext*, AVIOContext* pb) {
        closeCursor(pb);
        return 0;
    }

    AVCodecContext* newEncoder(const char* name, CodecPtr& into) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (codec == nullptr) {
            fail(std::string("this FFmpeg has no ") + name + " encoder");
            return nullptr;
        }
        into.reset(avcodec_alloc_context3(codec));
        if (!into) fail("out of memory");
        return into.get();
    }

    bool openVideo() {
        const bool lossless = container == VideoContainer::Matroska;
        const char* name = codecsFor(container).video;
        AVCodecContext* v = newEncoder(name, video);
        if (v == nullptr) return false;
        v->time_base = frameTime;
        v->framerate = av_inv_q(frameTime);
        v->thread_count = kEncoderThreads;
        if (format->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (lossless) {
            v->width = kWidth;
            v->height = kHeight;
            // 0x00RRGGBB words as they lie in memory: the screen as it is, no conversion.
            v->pix_fmt = AV_PIX_FMT_BGR0;
            v->sample_aspect_ratio = AVRational{5, 12};
            v->flags |= AV_CODEC_FLAG_BITEXACT;
            // Every frame a keyframe: any frame seeks.
            v->gop_size = 1;
            v->level = 3;
            v->slices = 4;
            av_opt_set_int(v->priv_data, "slicecrc", 1, 0);
            // The range coder: a third of the Golomb-Rice coder's size for a little more time.
            av_opt_set(v->priv_data, "coder", "range_def", 0);
            av_opt_set_int(v->priv_data, "context", 0, 0);
        } else {
            v->width = kSharedWidth;
            v->height = kSharedHeight;
            v->pix_fmt = AV_PIX_FMT_YUV420P;
            v->sample_aspect_ratio = AVRational{1, 1};
            v->color_primaries = AVCOL_PRI_BT709;
            v->color_trc = AVCOL_TRC_BT709;
            v->colorspace = AVCOL_SPC_BT709;
            v->color_range = AVCOL_RANGE_MPEG;
            v->gop_size = static_cast<int>(kKeyframeSeconds * frameTime.den / frameTime.num);
            if (container == VideoContainer::Mp4) {
                // The fastest preset loses nothing visible here (PSNR 47.3 dB against veryfast's
                // 47.0 at CRF 20) at 2.4 times the CPU speed; CABAC takes a quarter off its
                // size for a few per cent more time.
                av_opt_set(v->priv_data, "preset", "ultrafast", 0);
                av_opt_set(v->priv_data, "tune", "animation", 0);
                av_opt_set(v->priv_data, "x264-params", "cabac=1", 0);
                // A keyframe asked for after a long still picture is one a player can seek to.
                av_opt_set_int(v->priv_data, "forced-idr", 1, 0);
                av_opt_set_double(v->priv_data, "crf", 20, 0);
            } else {
                v->bit_rate = 0;
                av_opt_set(v->priv_data, "deadline", "realtime", 0);
                av_opt_set_int(v->priv_data, "cpu-used", 8, 0);
                av_opt_set_int(v->priv_data, "row-mt", 1, 0);
                av_opt_set_int(v->priv_data, "tile-columns", 2, 0);
                av_opt_set_int(v->priv_data, "lag-in-frames", 0, 0);
                av_opt_set_int(v->priv_data, "crf", 32, 0);
            }
            scaler.emplace(kWidth, kHeight, kSharedWidth, kSharedHeight);
            indices.resize(static_cast<std::size_t>(kWidth) * kHeight);
        }
        if (!check(avcodec_open2(v, v->codec, nullptr), name)) return false;
        videoStream = avformat_new_stream(format, nullptr);
        if (videoStream == nullptr) return fail("out of memory"), false;
        // MP4 keeps this: every frame's time exact in the file. Matroska counts milliseconds.
        videoStream->time_base = AVRational{1, frameTime.den};
        videoStream->sample_aspect_ratio = v->sample_aspect_ratio;
        if (!check(avcodec_parameters_from_context(videoStream->codecpar, v), name)) return false;
        picture.reset(av_frame_alloc());
        if (!picture) return fail("out of memory"), false;
        picture->format = v->pix_fmt;
        picture->width = v->width;
        picture->height = v->height;
        if (!check(av_frame_get_buffer(picture.get(), 0), "frame")) return false;
        screen.resize(static_cast<std::size_t>(kWidth) * kHeight);
        previous.resize(screen.size());
        return true;
    }

    bool openAudio() {
        const char* name = codecsFor(container).audio;
        AVCodecContext* a = newEncoder(name, audio);
        if (a == nullptr) return false;
        const AVCodec* codec = a->codec;
        a->sample_rate = static_cast<int>(options.rate_hz);
        a->time_base = AVRational{1, a->sample_rate};
        a->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        a->sample_fmt = container == VideoContainer::Mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        a->thread_count = 1;
        if (format->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (container == VideoContainer::Matroska)
            a->flags |= AV_CODEC_FLAG_BITEXACT;
        else
            a->bit_rate = container == VideoContainer::Mp4 ? 192000 : 128000;
        // FFmpeg's AAC encoder spends half as long with its fast coder and sounds no different
        // at this rate (spectrograms of the two alike); the sound is most of a still picture's cost.
        if (container == VideoContainer::Mp4) av_opt_set(a->priv_data, "aac_coder", "fast", 0);
        if (!check(avcodec_open2(a, codec, nullptr), name)) return false;
        audioFrameSize = a->frame_size > 0 ? a->frame_size : 4096;
        audioStream = avformat_new_stream(format, nullptr);
        if (audioStream == nullptr) return fail("out of memory"), false;
        audioStream->time_base = a->time_base;
        if (!check(avcodec_parameters_from_context(audioStream->codecpar, a), name)) return false;
        audioFrame.reset(av_frame_alloc());
        if (!audioFrame) return fail("out of memory"), false;
        return true;
    }

    // Everything an encoder has ready: the sound's into the file, the pictures' held until their
    // lengths are known.
    void drain(AVCodecContext* codec, AVStream* stream) {
        while (ok()) {
            const int err = avcodec_receive_packet(codec, packet.get());
            if (err == AVERROR_EOF && codec == video.get()) videoFlushed = true;
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
            if (!check(err, "encoder")) break;
            if (codec != video.get()) {
                send(codec, stream, packet.get());
                continue;
            }
            held.emplace_back(av_packet_alloc());
            if (!held.back()) return fail("out of memory");
            av_packet_move_ref(held.back().get(), packet.get());
        }
        if (codec == video.get()) release(false);
    }

    // The held packets whose lengths are known into the file, in the encoder's order; with
    // `force`, the first one also without its length.
    void release(bool force) {
        while (ok() && !held.empty()) {
            AVPacket* p = held.front().get();
            const std::int64_t pts = p->pts;
            const auto next = sent.upper_bound(pts);
            std::optional<std::int64_t> until;
            if (next != sent.end())
                until = next->first;
            else if (endPts)
                until = endPts;
            if (!until) {
                if (!force) break;
                force = false;
            }
            const AVRational from = video->time_base, to = videoStream->time_base;
            if (!firstDts) firstDts = p->dts;
            const std::int64_t dts = p->dts;
            av_packet_rescale_ts(p, from, to);
            // In the file's own units, so that one frame ends exactly where the next begins.
            p->duration = until ? av_rescale_q(*until, from, to) - av_rescale_q(pts, from, to) : 0;
            // The MP4 muxer takes the stream's length from decoding times, which start as far
            // before 0 as the encoder reorders: the last packet in decoding order makes it up.
            if (videoFlushed && held.size() == 1)
                p->duration = av_rescale_q(*endPts + *firstDts, from, to) - av_rescale_q(dts, from, to);
            if (pts == lastFramePts) lastFrameWithoutLength = !until;
            p->stream_index = videoStream->index;
            check(av_interleaved_write_frame(format, p), "container");
            held.pop_front();
            if (const auto it = sent.find(pts); it != sent.end()) it->second = true;
            // A written frame before every waiting one is nobody's next frame any more.
            while (!sent.empty() && sent.begin()->second) sent.erase(sent.begin());
        }
    }

    void send(AVCodecContext* codec, AVStream* stream, AVPacket* p) {
        p->stream_index = stream->index;
        av_packet_rescale_ts(p, codec->time_base, stream->time_base);
        check(av_interleaved_write_frame(format, p), "container");
    }

    // The screen into the picture, at the file's size.
    void buildPicture(const machine::Vga& vga) {
        if (!check(av_frame_make_writable(picture.get()), "frame")) return;
        if (container == VideoContainer::Matroska) {
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0],
                            &screen[static_cast<std::size_t>(y) * kWidth], kWidth * 4);
            return;
        }
        vga.toIndices(indices.data());
        scaler->scale(indices.data(), vga.colours(), picture->data, picture->linesize);
    }

    // The picture as it stands to the encoder, shown from `pts` on.
    void encodePicture(std::int64_t pts) {
        picture->pts = pts;
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        const auto keyEvery = static_cast<std::int64_t>(kKeyframeSeconds) * frameTime.den / frameTime.num;
        if (container != VideoContainer::Matroska && pts - lastKeyPts >= keyEvery) {
            picture->pict_type = AV_PICTURE_TYPE_I;
            lastKeyPts = pts;
        }
        sent.emplace(pts, false);
        lastFramePts = pts;
        lastFrameWithoutLength = false;
        ++frames;
        if (check(avcodec_send_frame(video.get(), picture.get()), "encoder")) drain(video.get(), videoStream);
    }

    void addFrame(const machine::Vga& vga, std::uint64_t retrace) {
        if (!ok() || closed) return;
        if (firstRetrace && retrace <= lastRetrace) return fail("frames out of order");
        if (!firstRetrace) {
            firstRetrace = retrace;
            // The sound from this frame's time on: the chip's output before it is dropped.
            toDrop = samplesAt(retrace, options.rate_hz);
            std::vector<std::int16_t> early;
            early.swap(beforeFirstFrame);
            deliver(early);
        }
        lastRetrace = retrace;
        // The planes and colours are compared before anything is scanned out; the scan-out
        // then catches a change that shows the same (a colour nothing on screen uses).
        if (shown.changed(vga)) {
            vga.toRgb(screen.data());
            if (frames == 0 || screen != previous) {
                buildPicture(vga);
                encodePicture(static_cast<std::int64_t>(retrace - *firstRetrace));
                screen.swap(previous);
            }
        }
        showProgress();
    }

    void endProgressLine() {
        if (progressShown) std::fprintf(stderr, "\n");
        progressShown = false;
    }

    void showProgress() {
        if (!options.progress) return;
        const double seconds =
            static_cast<double>(lastRetrace - *firstRetrace + 1) * frameTime.num / frameTime.den;
        if (seconds < kProgressAfter_seconds || seconds - shownSeconds < kProgressStep_seconds) return;
        shownSeconds = seconds;
        progressShown = true;
        if (options.expectedFrames) {
            std::fprintf(stderr, "\rwriting video %.1f / %.1f s", seconds,
                         static_cast<double>(*options.expectedFrames) * frameTime.num / frameTime.den);
        } else {
            std::fprintf(stderr, "\rwriting video %.1f s", seconds);
        }
    }

    void consume(std::span<const std::int16_t> interleaved, std::uint32_t rate_hz) {
        if (!ok() || closed) return;
        if (rate_hz != chipRate_hz && !chip.empty()) convert(false);
        chipRate_hz = rate_hz;
        chip.insert(chip.end(), interleaved.begin(), interleaved.end());
        if (chip.size() >= 2 * kConvertBlock_frames) convert(false);
    }

    void convert(bool last) {
        converted.clear();
        converter.process(chip, chipRate_hz, converted);
        if (last) converter.flush(converted);
        chip.clear();
        if (!converter.ok()) return fail(converter.error());
        deliver(converted);
    }

    void deliver(const std::vector<std::int16_t>& samples) {
        if (!firstRetrace) {
            beforeFirstFrame.insert(beforeFirstFrame.end(), samples.begin(), samples.end());
            return;
        }
        const auto frames = static_cast<std::int64_t>(samples.size() / 2);
        const std::int64_t dropped = std::min(toDrop, frames);
        toDrop -= dropped;
        fifo.insert(fifo.end(), samples.begin() + 2 * dropped, samples.end());
        while (ok() && fifo.size() >= 2 * static_cast<std::size_t>(audioFrameSize))
            encodeAudio(audioFrameSize);
    }

    void encodeAudio(int n) {
        AVFrame* f = audioFrame.get();
        av_frame_unref(f);
        f->nb_samples = n;
        f->format = audio->sample_fmt;
        f->sample_rate = audio->sample_rate;
        if (!check(av_channel_layout_copy(&f->ch_layout, &audio->ch_layout), "audio") ||
            !check(av_frame_get_buffer(f, 0), "audio"))
            return;
        if (audio->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            auto* left = reinterpret_cast<float*>(f->data[0]);
            auto* right = reinterpret_cast<float*>(f->data[1]);
            for (int i = 0; i < n; ++i) {
                left[i] = fifo[2 * i] * (1.0f / 32768.0f);
                right[i] = fifo[2 * i + 1] * (1.0f / 32768.0f);
            }
        } else {
            std::memcpy(f->data[0], fifo.data(), static_cast<std::size_t>(n) * 4);
        }
        fifo.erase(fifo.begin(), fifo.begin() + 2 * n);
        f->pts = audioPts;
        audioPts += n;
        if (check(avcodec_send_frame(audio.get(), f), "audio encoder")) drain(audio.get(), audioStream);
        // A still picture's packet does not keep the sound waiting for long.
        if (!held.empty() && static_cast<double>(audioPts) / audio->sample_rate -
                                     static_cast<double>(held.front()->pts) * av_q2d(frameTime) >
                                 kHoldSeconds)
            release(true);
    }

    bool close() {
        if (closed) return ok();
        closed = true;
        endProgressLine();
        if (ok() && frames == 0) fail("no frames: the run ended before its first pass");
        if (ok()) {
            if (chipRate_hz != 0) convert(true);
            // The sound as long as the pictures: the end padded with silence or cut.
            const std::int64_t wanted = samplesAt(lastRetrace - *firstRetrace + 1, options.rate_hz);
            const std::int64_t have = audioPts + static_cast<std::int64_t>(fifo.size() / 2);
            if (have < wanted) fifo.resize(fifo.size() + 2 * static_cast<std::size_t>(wanted - have), 0);
            if (have > wanted)
                fifo.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, wanted - audioPts)) * 2);
            while (ok() && !fifo.empty())
                encodeAudio(std::min(audioFrameSize, static_cast<int>(fifo.size() / 2)));
        }
        if (ok()) {
            // The video ends with the last pass's frame. When the picture on show went into the
            // file without its length, it is shown once more at the last pass, so the stream
            // still runs to the end.
            endPts = static_cast<std::int64_t>(lastRetrace - *firstRetrace) + 1;
            if (lastFrameWithoutLength && lastFramePts < *endPts - 1) encodePicture(*endPts - 1);
        }
        for (auto& [codec, stream] :
             {std::pair{video.get(), videoStream}, std::pair{audio.get(), audioStream}}) {
            if (!ok()) break;
            if (check(avcodec_send_frame(codec, nullptr), "encoder")) drain(codec, stream);
        }
        release(false);
        if (ok() && headerWritten) check(av_write_trailer(format), "container");
        if (io != nullptr) {
            avio_flush(io);
            if (io->error < 0 && ok()) fail(file.reason().empty() ? avError(io->error) : file.reason());
        }
        if (!ok()) {
            file.abort();
            return false;
        }
        if (file.commit()) return true;
        fail(file.reason());
        return false;
    }
};

VideoWriter::VideoWriter(const VideoOptions& options) : impl_(std::make_unique<Impl>(options)) {
    // The libraries' own chatter would bury the one line a failure gets.
    av_log_set_level(AV_LOG_QUIET);
    impl_->open();
}

VideoWriter::~VideoWriter() = default;

bool VideoWriter::ok() const { return impl_->ok(); }

std::string VideoWriter::error() const { return impl_->error(); }

void VideoWriter::frame(const machine::Vga& vga, std::uint64_t retrace) { impl_->addFrame(vga, retrace); }

void VideoWriter::consume(std::span<const std::int16_t> interleaved, std::uint32_t rate_hz) {
    impl_->consume(interleaved, rate_hz);
}

bool VideoWriter::close() { return impl_->close(); }

std::uint64_t VideoWriter::framesWritten() const { return impl_->frames; }

void VideoWriter::endProgressLine() { impl_->endProgressLine(); }

}  // namespace meghivo::host
