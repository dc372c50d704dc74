// --video through the real program: the lossless file shows every pass's screen bit for bit at
// its retrace's time with the same sound as --audio-out, shifted to the first frame; a screen
// that repeats the one before is no new frame, so a still picture stays a few frames long; the
// shared-site files probe as their codecs at 4:3 and look like the screen; bad requests are
// refused and a failed run leaves nothing behind.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sndfile.h>

#include <cmath>
#include <functional>

#include "faults/child.h"
#include "machine/beam.h"
#include "support/harness.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

// Fades in, holds still (repeated screens), scrolls, moves the pointer, then fades out on Esc.
constexpr const char* kVisit =
    "70 key down down\n72 key down up\n76 move 330 120\n100 key esc down\n101 key esc up\n";

using meghivo::machine::BeamTiming;
// The emulated beam's frame: 800 dots by 449 lines at 25.175 MHz.
constexpr std::int64_t kPeriodDots = BeamTiming::kDotsPerLine * BeamTiming::kLinesPerFrame;
constexpr double kPeriod_s = static_cast<double>(kPeriodDots) / BeamTiming::kDotClock_hz;

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // packed, no padding
};

Image readPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Image out;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr);
    return out;
}

// A picture of any pixel format as packed RGB, through swscale (BT.709 for YUV, as written).
Image toRgb(const AVFrame* f, int width, int height, const AVPixelFormat format = AV_PIX_FMT_NONE) {
    const auto from = format != AV_PIX_FMT_NONE ? format : static_cast<AVPixelFormat>(f->format);
    SwsContext* sws = sws_getContext(f->width, f->height, from, width, height, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (from == AV_PIX_FMT_YUV420P)
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    Image out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::uint8_t* dst[1] = {out.rgb.data()};
    const int stride[1] = {width * 3};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    sws_freeContext(sws);
    return out;
}

struct Probe {
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    AVRational sar{0, 1};
    AVRational videoTimeBase{0, 1};
    std::vector<std::int64_t> pts;  // every video frame's, in videoTimeBase
    double videoEnd_s = 0;          // where the video stream says it ends
    int audioRate = 0;
    std::int64_t audioSamples = 0;
    std::vector<std::int16_t> audioS16;  // interleaved, when the decoder gives 16-bit samples
    double duration_s = 0;
};

// Decodes the whole file; onFrame sees each video frame with its index.
Probe decode(const fs::path& path, const std::function<void(int, const AVFrame*)>& onFrame = {}) {
    Probe p;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        avformat_close_input(&fmt);
        return p;
    }
    p.duration_s = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int as = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    EXPECT_GE(vs, 0);
    EXPECT_GE(as, 0);
    if (vs < 0 || as < 0) {
        avformat_close_input(&fmt);
        return p;
    }
    AVCodecContext* dec[2] = {};
    for (int i = 0; i < 2; ++i) {
        const AVStream* st = fmt->streams[i == 0 ? vs : as];
        dec[i] = avcodec_alloc_context3(avcodec_find_decoder(st->codecpar->codec_id));
        avcodec_parameters_to_context(dec[i], st->codecpar);
        dec[i]->pkt_timebase = st->time_base;
        EXPECT_EQ(avcodec_open2(dec[i], dec[i]->codec, nullptr), 0);
    }
    const AVCodecParameters* v = fmt->streams[vs]->codecpar;
    p.video = v->codec_id;
    p.audio = fmt->streams[as]->codecpar->codec_id;
    p.width = v->width;
    p.height = v->height;
    p.sar = fmt->streams[vs]->sample_aspect_ratio;
    p.videoTimeBase = fmt->streams[vs]->time_base;
    p.audioRate = fmt->streams[as]->codecpar->sample_rate;
    // MP4 keeps the stream's length; Matroska a tag with it.
    const AVStream* video = fmt->streams[vs];
    if (video->duration > 0) p.videoEnd_s = static_cast<double>(video->duration) * av_q2d(video->time_base);
    if (const AVDictionaryEntry* d = av_dict_get(video->metadata, "DURATION", nullptr, 0)) {
        int h = 0, m = 0;
        double s = 0;
        if (std::sscanf(d->value, "%d:%d:%lf", &h, &m, &s) == 3) p.videoEnd_s = h * 3600.0 + m * 60.0 + s;
    }

    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&](int i) {
        while (avcodec_receive_frame(dec[i], frame) == 0) {
            if (i == 0) {
                if (onFrame) onFrame(static_cast<int>(p.pts.size()), frame);
                p.pts.push_back(frame->best_effort_timestamp);
            } else {
                p.audioSamples += frame->nb_samples;
                if (frame->format == AV_SAMPLE_FMT_S16) {
                    const auto* s = reinterpret_cast<const std::int16_t*>(frame->data[0]);
                    p.audioS16.insert(p.audioS16.end(), s, s + 2 * frame->nb_samples);
                }
            }
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        const int i = pkt->stream_index == vs ? 0 : pkt->stream_index == as ? 1 : -1;
        if (i >= 0 && avcodec_send_packet(dec[i], pkt) == 0) receive(i);
        av_packet_unref(pkt);
    }
    for (int i = 0; i < 2; ++i) {
        avcodec_send_packet(dec[i], nullptr);
        receive(i);
        avcodec_free_context(&dec[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return p;
}

std::vector<std::int16_t> readWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    std::vector<std::int16_t> s(static_cast<std::size_t>(info.frames) * 2);
    if (f != nullptr) {
        sf_readf_short(f, s.data(), info.frames);
        sf_close(f);
    }
    return s;
}

std::size_t countPasses(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
    return n;
}

fs::path pngOf(const fs::path& dir, int pass) {
    char name[32];
    std::snprintf(name, sizeof name, "pass-%05d.png", pass);
    return dir / name;
}

// The index of the frame on show at `t` seconds (the last one that began by then, give or take
// Matroska's rounding to milliseconds), or -1.
int shownAt(const Probe& p, double t) {
    int shown = -1;
    for (std::size_t n = 0; n < p.pts.size(); ++n)
        if (static_cast<double>(p.pts[n]) * av_q2d(p.videoTimeBase) <= t + 0.0005 + 1e-9)
            shown = static_cast<int>(n);
    return shown;
}

// The beam frame each pass waits for, from the machine itself: pass 0's gives the video's start.
std::uint64_t firstPassRetrace() {
    meghivo::testing::Harness h;
    std::uint64_t retrace = 0;
    h.maxPasses = 1;
    h.afterPass = [&](std::uint32_t) { retrace = h.clock.retrace(); };
    h.run();
    return retrace;
}

TEST(Video, LosslessFileHoldsEveryPassAndTheSoundOfTheRun) {
    const fs::path dir = scratch("mkv");
    writeFile(dir / "visit.txt", kVisit);
    const fs::path mkv = dir / "visit.mkv";
    const Outcome o =
        run({"--headless", "--script", (dir / "visit.txt").string(), "--frames-dir",
             (dir / "frames").string(), "--audio-out", (dir / "visit.wav").string(), "--video", mkv.string()},
            {}, 60s);
    ASSERT_EQ(o.exitCode, 0) << describe(o);
    const std::size_t passes = countPasses(dir / "frames");
    ASSERT_GT(passes, 150u);

    std::vector<Image> decoded;
    const Probe p =
        decode(mkv, [&](int, const AVFrame* f) { decoded.push_back(toRgb(f, f->width, f->height)); });
    EXPECT_EQ(p.video, AV_CODEC_ID_FFV1);
    EXPECT_EQ(p.audio, AV_CODEC_ID_FLAC);
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 200);
    EXPECT_EQ(av_cmp_q(p.sar, AVRational{5, 12}), 0) << p.sar.num << ":" << p.sar.den;
    ASSERT_EQ(decoded.size(), p.pts.size());
    // The visit holds still in places: those passes add no frames.
    EXPECT_LT(p.pts.size(), passes);
    // Matroska counts milliseconds: each frame within half of one of some retrace's exact time.
    for (std::size_t n = 0; n < p.pts.size(); ++n) {
        const double retraces = static_cast<double>(p.pts[n]) * av_q2d(p.videoTimeBase) / kPeriod_s;
        ASSERT_NEAR(retraces, std::round(retraces), 0.0005 / kPeriod_s + 1e-9) << "frame " << n;
    }
    // What a player shows at each pass's retrace is that pass's screen, pixel for pixel.
    int mismatched = 0;
    for (std::size_t n = 0; n < passes; ++n) {
        const int shown = shownAt(p, static_cast<double>(n) * kPeriod_s);
        ASSERT_GE(shown, 0) << "nothing on show at pass " << n;
        mismatched += decoded[static_cast<std::size_t>(shown)].rgb !=
                      readPng(pngOf(dir / "frames", static_cast<int>(n))).rgb;
    }
    EXPECT_EQ(mismatched, 0) << "passes whose shown frame differs from their PNG";
    const double video_s = static_cast<double>(passes) * kPeriod_s;
    EXPECT_NEAR(p.videoEnd_s, video_s, 0.001);
    EXPECT_NEAR(static_cast<double>(p.audioSamples) / p.audioRate, video_s, kPeriod_s);

    // The sound is --audio-out's from the first frame's retrace on, sample for sample.
    const std::vector<std::int16_t> wav = readWav(dir / "visit.wav");
    const auto skip = static_cast<std::size_t>(
        std::llround(static_cast<double>(firstPassRetrace()) * kPeriod_s * p.audioRate));
    ASSERT_EQ(p.audioS16.size(), 2 * static_cast<std::size_t>(p.audioSamples));
    const std::size_t common = std::min(p.audioS16.size(), wav.size() - 2 * skip);
    ASSERT_GT(common, p.audioS16.size() / 2);
    EXPECT_TRUE(std::equal(p.audioS16.begin(), p.audioS16.begin() + static_cast<std::ptrdiff_t>(common),
                           wav.begin() + static_cast<std::ptrdiff_t>(2 * skip)));
    EXPECT_TRUE(std::any_of(p.audioS16.begin(), p.audioS16.end(), [](std::int16_t s) { return s != 0; }));
}

TEST(Video, SharingFormatsProbeAsTheirCodecsAndLookLikeTheScreen) {
    const struct {
        const char* name;
        AVCodecID video, audio;
    } cases[] = {{"visit.mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
                 {"visit.webm", AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS}};
    const fs::path dir = scratch("shared");
    constexpr int kPasses = 120;
    constexpr int kMiddle = kPasses / 2 + 10;  // faded in by then
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        const Outcome o = run({"--headless", "--max-passes", std::to_string(kPasses), "--frames-dir",
                               (dir / "frames").string(), "--video", file.string()},
                              {}, 60s);
        ASSERT_EQ(o.exitCode, 3) << "stopped by --max-passes: " << describe(o);
        // The screen as the writer treats it: each pixel 2x5, then smoothly to 1440x1080.
        const Image native = readPng(pngOf(dir / "frames", kMiddle));
        std::vector<std::uint8_t> enlarged(1280 * 1000 * 3);
        for (int y = 0; y < 1000; ++y)
            for (int x = 0; x < 1280; ++x)
                std::copy_n(&native.rgb[(static_cast<std::size_t>(y / 5) * 640 + x / 2) * 3], 3,
                            &enlarged[(static_cast<std::size_t>(y) * 1280 + x) * 3]);
        AVFrame* big = av_frame_alloc();
        big->width = 1280;
        big->height = 1000;
        big->data[0] = enlarged.data();
        big->linesize[0] = 1280 * 3;
        const Image want = toRgb(big, 1440, 1080, AV_PIX_FMT_RGB24);
        av_frame_free(&big);

        std::vector<Image> decoded;
        const Probe p = decode(file, [&](int, const AVFrame* f) { decoded.push_back(toRgb(f, 1440, 1080)); });
        EXPECT_EQ(p.video, c.video);
        EXPECT_EQ(p.audio, c.audio);
        EXPECT_EQ(p.width * 3, p.height * 4) << p.width << "x" << p.height;
        EXPECT_TRUE(p.sar.num == 0 || av_cmp_q(p.sar, AVRational{1, 1}) == 0);
        EXPECT_GT(p.pts.size(), 0u);
        EXPECT_LE(p.pts.size(), static_cast<std::size_t>(kPasses));
        EXPECT_NEAR(p.duration_s, kPasses * kPeriod_s, kPeriod_s);
        const int shown = shownAt(p, kMiddle * kPeriod_s);
        ASSERT_GE(shown, 0);
        ASSERT_EQ(decoded.size(), p.pts.size());
        const Image& got = decoded[static_cast<std::size_t>(shown)];
        double sum = 0;
        for (std::size_t i = 0; i < got.rgb.size(); ++i) sum += std::abs(got.rgb[i] - want.rgb[i]);
        const double meanError = sum / static_cast<double>(got.rgb.size());
        // Decoders keep the lossy codecs' last frame whole: up to one more of its frames.
        EXPECT_NEAR(static_cast<double>(p.audioSamples) / p.audioRate, kPasses * kPeriod_s, 2 * kPeriod_s);
        EXPECT_LT(meanError, 5.0) << "mean difference per component from the scaled screen";
        // MP4 keeps the beam's own time base: every frame exactly at a retrace.
        if (c.video == AV_CODEC_ID_H264) {
            const std::int64_t ticks = kPeriodDots * p.videoTimeBase.den;
            const std::int64_t per =
                static_cast<std::int64_t>(BeamTiming::kDotClock_hz) * p.videoTimeBase.num;
            ASSERT_EQ(ticks % per, 0) << "the time base cannot hold a retrace exactly";
            const std::int64_t step = ticks / per;
            for (std::size_t n = 0; n < p.pts.size(); ++n) ASSERT_EQ(p.pts[n] % step, 0) << n;
            EXPECT_NEAR(p.videoEnd_s, kPasses * kPeriod_s, 1e-5);
        }
    }
}

// Left alone, the invitation fades in and then holds still: a long run stays a few frames and
// a small file in every container, yet the video lasts to the last pass; a run of one pass is
// its one frame, as long as a beam frame.
TEST(Video, AStillPictureStaysAFewFrames) {
    const fs::path dir = scratch("still");
    const struct {
        int passes;
        std::size_t mostFrames;
    } runs[] = {{1, 1}, {3000, 99}};  // 3000 passes: 43 s
    for (const auto& r : runs) {
        for (const char* name : {"still.mkv", "still.mp4", "still.webm"}) {
            SCOPED_TRACE(std::to_string(r.passes) + " passes, " + name);
            const fs::path file = dir / name;
            const Outcome o = run(
                {"--headless", "--max-passes", std::to_string(r.passes), "--video", file.string()}, {}, 120s);
            ASSERT_EQ(o.exitCode, 3) << describe(o);
            const Probe p = decode(file);
            EXPECT_GE(p.pts.size(), 1u);
            EXPECT_LE(p.pts.size(), r.mostFrames);
            EXPECT_NEAR(p.duration_s, r.passes * kPeriod_s, kPeriod_s);
            EXPECT_NEAR(p.videoEnd_s, r.passes * kPeriod_s, kPeriod_s);
            // The sound is most of it: FLAC's at about 100 KB a second.
            EXPECT_LT(fs::file_size(file), 6'000'000u);
        }
    }
}

TEST(Video, BadRequestsAreRefusedAndAFailedRunLeavesNothing) {
    const fs::path dir = scratch("refused");
    const struct {
        std::vector<std::string> args;
        const char* mentions;
        int code;
    } cases[] = {
        {{"--headless", "--max-passes", "5", "--video", (dir / "x.avi").string()}, ".mkv, .mp4 or .webm", 2},
        {{"--headless", "--video", (dir / "x.mkv").string()}, "--video needs --script", 2},
        {{"--video", (dir / "x.mkv").string()}, "need --headless", 2},
        {{"--render", (dir / "x.wav").string(), "--seconds", "1", "--video", (dir / "x.mkv").string()},
         "--render runs alone",
         2},
        {{"--headless", "--max-passes", "5", "--video", (dir / "none" / "x.mkv").string()},
         "No such file",
         1},
        {{"--headless", "--max-passes", "5", "--rate", "44100", "--video", (dir / "x.webm").string()},
         "48000",
         2},
        // MP4 goes back over its file to finish it: a pipe cannot take it.
        {{"--headless", "--max-passes", "5", "--video", (dir / "piped.mp4").string()}, "not a pipe", 1},
        // No mouse: the program ends before its first pass, so there is nothing to show.
        {{"--headless", "--no-mouse", "--max-passes", "5", "--video", (dir / "kept.mp4").string()},
         "no frames",
         1},
    };
    writeFile(dir / "kept.mp4", "earlier file");
    // A pipe whose reader is open already, so the run's open does not wait for one.
    ASSERT_EQ(::mkfifo((dir / "piped.mp4").c_str(), 0600), 0);
    const int reader = ::open((dir / "piped.mp4").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mentions);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.exitCode, c.code) << describe(o);
        EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
    }
    ::close(reader);
    EXPECT_EQ(readFile(dir / "kept.mp4"), "earlier file");
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path().filename() == "kept.mp4" || e.path().filename() == "piped.mp4")
            << "left behind: " << e.path();
}

TEST(Video, AnInterruptedRunLeavesTheEarlierFileAsItWas) {
    const fs::path dir = scratch("interrupted");
    const fs::path kept = dir / "kept.mkv";
    writeFile(kept, "earlier file");
    const auto temporaries = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename() != "kept.mkv";
        return n;
    };
    Child child({"--headless", "--max-passes", "1000000", "--video", kept.string()});
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 2000 && child.running() && temporaries() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(temporaries(), 1) << "the video should be on its way";
    std::this_thread::sleep_for(200ms);
    child.signal(SIGINT);
    const Outcome o = child.finish(30s);
    EXPECT_EQ(o.signal, SIGINT) << describe(o);
    EXPECT_EQ(lineCount(o.err), 1) << o.err;
    EXPECT_NE(o.err.find("interrupted"), std::string::npos) << o.err;
    EXPECT_EQ(readFile(kept), "earlier file");
    EXPECT_EQ(temporaries(), 0) << "no temporary left behind";
}

}  // namespace
}  // namespace faults
