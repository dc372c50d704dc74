// The converter alone, from the chip's 30,870 Hz to 48 kHz in stereo as the render runs it: the
// cost per sample of each level (medium is our own filter, the others libsoxr's), which decides
// what the default costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/audio_out.h"

namespace {

using meghivo::host::ResampleQuality;

constexpr std::uint32_t kChip_hz = 30870;

// Ten seconds of a sweep with a little of every frequency beside it, the shape of busy music.
std::vector<std::int16_t> chipSignal() {
    std::vector<std::int16_t> s(2 * 10 * kChip_hz);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i / 2) / kChip_hz;
        noise = noise * 1664525u + 1013904223u;
        s[i] = static_cast<std::int16_t>(9000 * std::sin(2 * 3.14159265358979 * (100 + 700 * t) * t) +
                                         static_cast<std::int32_t>(noise >> 20) - 2048);
    }
    return s;
}

void BM_ConvertChipTo48k(benchmark::State& state) {
    static const std::vector<std::int16_t> in = chipSignal();
    const auto quality = static_cast<ResampleQuality>(state.range(0));
    std::vector<std::int16_t> out;
    out.reserve(in.size() * 2);
    for (auto _ : state) {
        meghivo::host::Resampler converter(48000, quality);
        out.clear();
        // In the render's block size.
        for (std::size_t at = 0; at < in.size(); at += 2 * 8192)
            converter.process(std::span(in).subspan(at, std::min<std::size_t>(2 * 8192, in.size() - at)),
                              kChip_hz, out);
        converter.flush(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(state.range(0) == static_cast<int>(meghivo::host::kDefaultResampleQuality) ? "default"
                                                                                              : "");
    // Output samples per CPU second.
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(out.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertChipTo48k)
    ->ArgName("level")
    ->DenseRange(static_cast<int>(ResampleQuality::Quick), static_cast<int>(ResampleQuality::VeryHigh))
    ->Unit(benchmark::kMillisecond);

}  // namespace
