// From the chip's rate to a file: the converter keeps length and pitch at every quality, the
// chip's own rate passes untouched, and each of the five formats decodes to the music it holds.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "host/audio_out.h"
#include "host/render.h"

namespace meghivo::test {
namespace {

using host::AudioFileSink;
using host::ResampleQuality;
using host::Resampler;

std::filesystem::path scratch(const std::string& name) {
    const auto dir = std::filesystem::path(MEGHIVO_BINARY_DIR) / "test-output" / "host";
    std::filesystem::create_directories(dir);
    return dir / name;
}

std::vector<std::int16_t> sine(double frequency_hz, std::uint32_t rate_hz, std::size_t frames) {
    std::vector<std::int16_t> s;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<std::int16_t>(
            std::lround(12000.0 * std::sin(2 * std::numbers::pi * frequency_hz * f / rate_hz)));
        s.push_back(v);
        s.push_back(static_cast<std::int16_t>(-v));
    }
    return s;
}

struct Decoded {
    int rate_hz = 0;
    std::vector<std::int16_t> samples;  // interleaved stereo
    double rms() const {
        double sum = 0;
        for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
        return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
    }
};

// Any of the five formats, through libsndfile's own decoders.
Decoded decode(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    Decoded d;
    if (f == nullptr) return d;
    EXPECT_EQ(info.channels, 2);
    d.rate_hz = info.samplerate;
    std::vector<std::int16_t> block(2 * 4096);
    for (sf_count_t n; (n = sf_readf_short(f, block.data(), 4096)) > 0;)
        d.samples.insert(d.samples.end(), block.begin(), block.begin() + 2 * n);
    sf_close(f);
    return d;
}

// Chip output at its own rate, fed in blocks of uneven size, comes out at the device rate
// with the length and pitch it had.
TEST(AudioFileSink, ConvertsToTheOutputRateKeepingLengthAndPitch) {
    struct Case {
        std::uint32_t in_hz, out_hz;
        ResampleQuality quality;
    };
    for (const auto& c :
         {Case{30870, 48000, ResampleQuality::High}, Case{30870, 44100, ResampleQuality::VeryHigh},
          Case{44100, 48000, ResampleQuality::Quick}, Case{30870, 8000, ResampleQuality::Medium},
          Case{30870, 30870, ResampleQuality::Low}}) {
        SCOPED_TRACE(testing::Message() << c.in_hz << " -> " << c.out_hz);
        const auto path = scratch("sine.wav");
        const auto in = sine(1000.0, c.in_hz, c.in_hz);  // one second
        {
            AudioFileSink sink(path.string(), c.out_hz, c.quality);
            ASSERT_TRUE(sink.ok()) << sink.error();
            std::size_t at = 0, block = 1;
            while (at < in.size() / 2) {
                const std::size_t n = std::min(block, in.size() / 2 - at);
                sink.consume(std::span(in).subspan(2 * at, 2 * n), c.in_hz);
                at += n;
                block = block * 7 % 1013 + 1;
            }
            ASSERT_TRUE(sink.close()) << sink.error();
            EXPECT_NEAR(static_cast<double>(sink.framesWritten()), c.out_hz, 3.0);
        }
        const Decoded d = decode(path);
        ASSERT_EQ(d.rate_hz, static_cast<int>(c.out_hz));
        if (c.in_hz == c.out_hz) {
            EXPECT_EQ(d.samples, in) << "the chip's own rate goes through untouched";
            continue;
        }
        int crossings = 0;
        for (std::size_t f = 1; f < d.samples.size() / 2; ++f) {
            crossings += d.samples[2 * f - 2] < 0 && d.samples[2 * f] >= 0;
            // The right channel stays the mirror image of the left.
            ASSERT_NEAR(d.samples[2 * f + 1], -d.samples[2 * f], 2);
        }
        EXPECT_NEAR(crossings, 1000, 1);
        EXPECT_NEAR(d.rms(), 12000 / std::numbers::sqrt2, 200);
    }
}

TEST(Resampler, FollowsAnInputRateChangeAndIsDeterministic) {
    const auto run = [] {
        Resampler r(48000);
        std::vector<std::int16_t> out;
        r.process(sine(500, 30870, 15435), 30870, out);  // half a second
        r.process(sine(500, 44100, 22050), 44100, out);  // and another at a new rate
        r.flush(out);
        return out;
    };
    const auto first = run();
    EXPECT_NEAR(static_cast<double>(first.size() / 2), 48000.0, 4.0);
    EXPECT_EQ(first, run());
}

TEST(AudioFileSink, BadPathRateOrExtensionIsAClearErrorNotACrash) {
    const struct {
        std::filesystem::path path;
        std::uint32_t rate_hz;
        const char* mentions;
    } cases[] = {
        {scratch("") / "missing" / "x.wav", 48000, "No such file or directory"},
        {scratch("zero.wav"), 0, "rate"},
        {scratch("x.aiff"), 48000, ".wav, .flac"},
        {scratch("x.opus"), 44100, "Opus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::filesystem::remove(c.path);
        AudioFileSink sink(c.path.string(), c.rate_hz);
        EXPECT_FALSE(sink.ok());
        EXPECT_NE(sink.error().find(c.mentions), std::string::npos) << sink.error();
        sink.consume(std::vector<std::int16_t>{1, 2}, 30870);  // harmless
        EXPECT_FALSE(sink.close());
        EXPECT_FALSE(std::filesystem::exists(c.path));
    }
}

// A capture of unknown length (headless) stops at what a WAV header can count, with an error,
// rather than writing a header that lies. Written to a link to /dev/null: no disk needed.
TEST(AudioFileWriter, AWavFileStopsAtFourGibibytes) {
    const auto link = scratch("endless.wav");
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/null", link);
    host::AudioFileWriter writer(link.string(), 48000);
    ASSERT_TRUE(writer.ok()) << writer.error();
    const std::vector<std::int16_t> block(2 * (1 << 20), 0);
    int blocks = 0;
    while (writer.write(block) && blocks < 2000) ++blocks;
    EXPECT_EQ(blocks, 1023) << "4 GiB less the header is 1023 whole blocks of 4 MiB";
    EXPECT_NE(writer.error().find("a WAV file holds at most 4 GiB"), std::string::npos) << writer.error();
    EXPECT_FALSE(writer.close());
}

// The music itself in every format: the length asked for and the level of the WAV.
TEST(Render, EveryFormatDecodesToTheSameLengthAndLevel) {
    host::RenderOptions options;
    options.seconds = 3;
    options.modulePath = std::string(MEGHIVO_SOURCE_DIR) + "/assets/music/invitation.mod";
    double wavRms = 0;
    for (const char* extension : {".wav", ".flac", ".ogg", ".opus", ".mp3"}) {
        SCOPED_TRACE(extension);
        options.outputPath = scratch(std::string("music") + extension).string();
        ASSERT_EQ(host::renderAudio(options), 0);
        const Decoded d = decode(options.outputPath);
        EXPECT_EQ(d.rate_hz, 48000);
        const auto frames = static_cast<double>(d.samples.size() / 2);
        // The lossy encoders may add a frame of padding that the decoder keeps.
        EXPECT_NEAR(frames, 3 * 48000, std::string(extension) == ".mp3" ? 1152 * 2 : 0);
        if (wavRms == 0) {
            wavRms = d.rms();
            EXPECT_GT(wavRms, 300) << "the music is audible";
        }
        EXPECT_NEAR(20 * std::log10(d.rms() / wavRms), 0.0, 0.5) << "dB from the WAV";
    }
}

TEST(Render, TwoThreadsWriteTheSameBytesAsOne) {
    host::RenderOptions options;
    options.seconds = 4;
    options.modulePath = std::string(MEGHIVO_SOURCE_DIR) + "/assets/music/invitation.mod";
    std::vector<std::vector<std::int16_t>> renders;
    for (const bool two : {false, true}) {
        options.twoThreads = two;
        options.outputPath = scratch(two ? "two-threads.wav" : "one-thread.wav").string();
        ASSERT_EQ(host::renderAudio(options), 0);
        renders.push_back(decode(options.outputPath).samples);
    }
    EXPECT_EQ(renders[0].size(), 2u * 4 * 48000);
    EXPECT_TRUE(renders[0] == renders[1]);
}

}  // namespace
}  // namespace meghivo::test
