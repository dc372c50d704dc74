/*
 * Tests the host audio output path by writing files and reading their bytes back. WavWriter takes
 * interleaved stereo 16-bit samples at a fixed rate and, once closed, leaves a 44-byte RIFF header
 * followed by the samples. WavFileSink takes chip output whose rate comes with each block,
 * resamples it to its own rate and writes it. Resampler does the conversion on its own, appending
 * to the caller's vector until flushed. Each writer or sink is closed before its file is read
 * back, so the header sizes are final.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include "host/audio_out.h"

namespace meghivo::test {
namespace {

using host::Resampler;
using host::WavFileSink;
using host::WavWriter;

std::filesystem::path scratch(const std::string& name) {
    const auto dir = std::filesystem::path(MEGHIVO_BINARY_DIR) / "test-output" / "gf1";
    std::filesystem::create_directories(dir);
    return dir / name;
}

std::vector<std::uint8_t> readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top byte is widened to 32 bits before shifting, because shifting a promoted int holding 0x80
// or more left by 24 overflows.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Returns interleaved stereo frames, the right channel the negation of the left, at amplitude
// 12000, well inside the 16-bit range.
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

TEST(WavWriter, WritesAHeaderAReaderAccepts) {
    const auto path = scratch("header.wav");
    // Six samples are three stereo frames; written twice they give six frames and 24 data bytes,
    // so the file is 68 bytes and the RIFF size field is 60.
    const std::vector<std::int16_t> samples = {1, -1, 0x1234, -32768, 32767, 0};
    {
        WavWriter w(path.string(), 48000);
        ASSERT_TRUE(w.ok()) << w.error();
        ASSERT_TRUE(w.write(samples));
        ASSERT_TRUE(w.write(samples));
        ASSERT_TRUE(w.close());
        EXPECT_EQ(w.framesWritten(), 6u);
    }
    const auto b = readAll(path);
    ASSERT_EQ(b.size(), 44u + 24u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1);  // PCM
    EXPECT_EQ(le16(b, 22), 2);
    EXPECT_EQ(le32(b, 24), 48000u);
    // The byte rate is the sample rate times 4 bytes per frame (two channels of two bytes), and
    // the block align below is that same 4.
    EXPECT_EQ(le32(b, 28), 48000u * 4);
    EXPECT_EQ(le16(b, 32), 4);
    EXPECT_EQ(le16(b, 34), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 24u);
    // Offsets 48 and 50 hold the third and fourth samples, checking byte order and the negative
    // full-scale value.
    EXPECT_EQ(static_cast<std::int16_t>(le16(b, 44 + 2 * 2)), 0x1234);
    EXPECT_EQ(static_cast<std::int16_t>(le16(b, 44 + 2 * 3)), -32768);
}

TEST(WavWriter, BadPathOrRateIsAClearErrorNotACrash) {
    WavWriter noDir((scratch("") / "missing" / "x.wav").string(), 48000);
    EXPECT_FALSE(noDir.ok());
    EXPECT_NE(noDir.error().find("cannot open"), std::string::npos);
    EXPECT_FALSE(noDir.write(std::vector<std::int16_t>{1, 2}));
    WavFileSink zeroRate(scratch("zero.wav").string(), 0);
    EXPECT_FALSE(zeroRate.ok());
    EXPECT_NE(zeroRate.error().find("rate"), std::string::npos);
    // On a failed sink consume does nothing, so no file appears.
    zeroRate.consume(std::vector<std::int16_t>{1, 2}, 30870);  // harmless
    EXPECT_FALSE(std::filesystem::exists(scratch("zero.wav")));
}

// Chip output at its own rate, fed in blocks of uneven size, comes out at the device rate
// with the length and pitch it had.
TEST(WavFileSink, ResamplesToTheDeviceRateKeepingLengthAndPitch) {
    struct Case {
        std::uint32_t in_hz, out_hz;
        Resampler::Converter converter;
    };
    for (const auto& c : {Case{30870, 48000, Resampler::Converter::SincFastest},
                          Case{30870, 44100, Resampler::Converter::SincFastest},
                          Case{44100, 48000, Resampler::Converter::Linear},
                          Case{30870, 8000, Resampler::Converter::SincFastest}}) {
        const auto path = scratch("sine.wav");
        const auto in = sine(1000.0, c.in_hz, c.in_hz);  // one second
        {
            WavFileSink sink(path.string(), c.out_hz, c.converter);
            ASSERT_TRUE(sink.ok()) << sink.error();
            // Block sizes run 1, 8, 57, 400, 775 and on, clamped to the frames left, so block
            // boundaries fall at uneven points.
            std::size_t at = 0, block = 1;
            while (at < in.size() / 2) {
                const std::size_t n = std::min(block, in.size() / 2 - at);
                // Offsets are in samples, two per frame.
                sink.consume(std::span(in).subspan(2 * at, 2 * n), c.in_hz);
                at += n;
                block = block * 7 % 1013 + 1;
            }
            ASSERT_TRUE(sink.close());
            // One second of input must give about out_hz frames at the device rate, within three
            // frames.
            EXPECT_NEAR(static_cast<double>(sink.framesWritten()), c.out_hz, 3.0);
        }
        const auto b = readAll(path);
        ASSERT_EQ(le32(b, 24), c.out_hz);
        const std::size_t frames = (b.size() - 44) / 4;
        int crossings = 0;
        for (std::size_t f = 1; f < frames; ++f) {
            const auto prev = static_cast<std::int16_t>(le16(b, 44 + 4 * (f - 1)));
            const auto cur = static_cast<std::int16_t>(le16(b, 44 + 4 * f));
            // Counting rising zero crossings of the left channel measures pitch: a 1000 Hz tone
            // over one second crosses about 1000 times, even at 8000 Hz output.
            crossings += prev < 0 && cur >= 0;
            // The right channel stays the mirror image of the left.
            ASSERT_NEAR(static_cast<std::int16_t>(le16(b, 44 + 4 * f + 2)), -cur, 2);
        }
        EXPECT_NEAR(crossings, 1000, 1) << c.in_hz << " -> " << c.out_hz;
    }
}

TEST(Resampler, FollowsAnInputRateChangeAndIsDeterministic) {
    const auto run = [] {
        Resampler r(48000);
        std::vector<std::int16_t> out;
        // 15435 frames at 30870 Hz and 22050 frames at 44100 Hz are half a second each, so the run
        // totals one second, about 48000 output frames.
        r.process(sine(500, 30870, 15435), 30870, out);  // half a second
        r.process(sine(500, 44100, 22050), 44100, out);  // and another at a new rate
        r.flush(out);
        return out;
    };
    const auto first = run();
    // The few frames the filter holds at the change are converted at the new ratio.
    EXPECT_NEAR(static_cast<double>(first.size() / 2), 48000.0, 24.0);
    // A second identical run must give exactly the same samples.
    EXPECT_EQ(first, run());
}

}  // namespace
}  // namespace meghivo::test
