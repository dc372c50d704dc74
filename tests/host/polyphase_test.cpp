// Our own converter: every processor path gives the same bits for any input and any way of
// cutting it into blocks, the band passes and the images and aliases are gone, the output has
// the input's length, and what it cannot do it declines so the caller can use libsoxr.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "host/audio_out.h"
#include "host/polyphase.h"

namespace meghivo::test {
namespace {

using host::PolyphaseConverter;
using Instructions = PolyphaseConverter::Instructions;

// Stereo through the converter in blocks of uneven size, starting at the given one.
std::vector<std::int16_t> convert(std::uint32_t in_hz, std::uint32_t out_hz,
                                  const std::vector<std::int16_t>& in, Instructions instructions,
                                  std::size_t block) {
    auto c = PolyphaseConverter::create(in_hz, out_hz, host::kMediumShape, instructions);
    EXPECT_NE(c, nullptr);
    std::vector<std::int16_t> out;
    if (c == nullptr) return out;
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t n = std::min(2 * block, in.size() - at);
        c->process(std::span(in).subspan(at, n), out);
        at += n;
        block = block * 7 % 3001 + 1;
    }
    c->flush(out);
    return out;
}

// A sine of the given amplitude, the same in every channel.
std::vector<std::int16_t> sine(double frequency_hz, std::uint32_t rate_hz, std::size_t frames,
                               double amplitude, unsigned channels = 2) {
    std::vector<std::int16_t> s;
    for (std::size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            s.push_back(static_cast<std::int16_t>(
                std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency_hz * f / rate_hz))));
    return s;
}

// How much of a frequency the first channel holds, as an amplitude.
double amplitudeAt(const std::vector<std::int16_t>& stereo, double frequency_hz, std::uint32_t rate_hz,
                   std::size_t skip) {
    std::complex<double> sum;
    const std::size_t frames = stereo.size() / 2 - 2 * skip;
    for (std::size_t f = 0; f < frames; ++f)
        sum += static_cast<double>(stereo[2 * (f + skip)]) *
               std::polar(1.0, -2 * std::numbers::pi * frequency_hz * static_cast<double>(f) / rate_hz);
    return 2 * std::abs(sum) / static_cast<double>(frames);
}

TEST(PolyphaseConverter, EveryProcessorPathAndBlockingGivesTheSameBits) {
    // Loud noise with full-scale runs, where any sum that spilled out of 32 bits would show.
    std::mt19937 random(7);
    std::vector<std::int16_t> loud(2 * 20000);
    for (std::size_t i = 0; i < loud.size(); ++i) {
        const bool run = (i / 600) % 3 == 0;
        loud[i] = run ? static_cast<std::int16_t>((i / 2) % 3 == 0 ? 32767 : -32768)
                      : static_cast<std::int16_t>(random() % 65536 - 32768);
    }
    const struct {
        std::uint32_t in_hz, out_hz;
    } cases[] = {{30870, 48000}, {30870, 44100}, {44100, 48000}, {30870, 8000}, {22050, 96000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_hz << " -> " << c.out_hz);
        const auto plain = convert(c.in_hz, c.out_hz, loud, Instructions::Plain, 20000);
        EXPECT_EQ(plain.size(), 2 * ((20000ull * c.out_hz + c.in_hz - 1) / c.in_hz));
        for (const auto i : {Instructions::Avx2, Instructions::Avx512, Instructions::Best})
            EXPECT_EQ(convert(c.in_hz, c.out_hz, loud, i, 1), plain);
    }
}

TEST(PolyphaseConverter, PassesTheBandAndRemovesImagesAndAliases) {
    constexpr std::uint32_t kChip = 30870;
    const std::size_t skip = 200;  // the filter's reach at either end
    // Within the band: the exact sine at the output's times, to within what 16-bit taps hold
    // for a tone at half of full scale (86 dB below it). In the first channel only: the second
    // stays silent.
    for (const double f : {1000.0, 13500.0}) {
        SCOPED_TRACE(f);
        auto in = sine(f, kChip, kChip, 16000);
        for (std::size_t i = 1; i < in.size(); i += 2) in[i] = 0;
        const auto out = convert(kChip, 48000, in, Instructions::Best, 4096);
        const auto exact = sine(f, 48000, 48000, 16000);
        ASSERT_EQ(out.size(), exact.size());
        double squares = 0;
        for (std::size_t i = 2 * skip; i < out.size() - 2 * skip; i += 2) {
            squares += std::pow(out[i] - exact[i], 2.0);
            ASSERT_EQ(out[i + 1], 0) << "frame " << i / 2;
        }
        EXPECT_LT(std::sqrt(squares / static_cast<double>(out.size() / 2 - 2 * skip)), 2.0);
    }
    // A tone near the top of the band would leave its mirror image at the chip's rate minus it.
    const double gone = 16000 * std::pow(10, -80 / 20.0);
    const auto up = convert(kChip, 48000, sine(12000, kChip, kChip, 16000), Instructions::Best, 4096);
    EXPECT_LT(amplitudeAt(up, kChip - 12000.0, 48000, skip), gone);
    EXPECT_NEAR(amplitudeAt(up, 12000, 48000, skip), 16000, 16);
    // Down to 8 kHz, a 6 kHz tone lies past the new band's edge and goes.
    const auto down = convert(kChip, 8000, sine(6000, kChip, kChip, 16000), Instructions::Best, 4096);
    EXPECT_LT(amplitudeAt(down, 2000, 8000, 100), gone);
}

TEST(PolyphaseConverter, AFlushedConverterStartsAfresh) {
    auto c = PolyphaseConverter::create(30870, 48000, host::kMediumShape);
    ASSERT_NE(c, nullptr);
    const auto in = sine(440, 30870, 1000, 8000);
    std::vector<std::int16_t> first, second;
    c->process(in, first);
    c->flush(first);
    c->process(in, second);
    c->flush(second);
    EXPECT_EQ(first.size(), 2u * 1555);  // ceil(1000 * 48000 / 30870)
    EXPECT_EQ(first, second);
}

TEST(PolyphaseConverter, DeclinesWhatItCannotHoldAndLibsoxrTakesOver) {
    const struct {
        std::uint32_t in_hz, out_hz;
        host::FilterShape shape;
    } cases[] = {
        {30870, 44101, host::kMediumShape},  // no small ratio: the table would be huge
        {0, 48000, host::kMediumShape},
        {30870, 48000, {0.9, 0.9, 96}},
        {30870, 48000, {0.5, 1.0, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PolyphaseConverter::create(c.in_hz, c.out_hz, c.shape), nullptr)
            << c.in_hz << " -> " << c.out_hz;
    host::Resampler r(44101);
    std::vector<std::int16_t> out;
    r.process(sine(440, 30870, 30870, 8000), 30870, out);
    r.flush(out);
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 44101, 4);
}

}  // namespace
}  // namespace meghivo::test
