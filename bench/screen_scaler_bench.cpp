// The shared-site scaler alone: a busy 16-colour screen to 1440x1080 4:2:0, with the palette
// changing every frame as it does through a fade (the worst case: nothing carried over).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "host/screen_scaler.h"
#include "host/video_out.h"

namespace {

using meghivo::host::ScreenScaler;

void BM_ScaleScreen(benchmark::State& state) {
    constexpr int kW = 640, kH = 200;
    std::vector<std::uint8_t> indices(kW * kH);
    std::uint32_t seed = 1;
    for (auto& i : indices) {
        seed = seed * 1664525u + 1013904223u;
        i = static_cast<std::uint8_t>(seed >> 28);
    }
    const int w = meghivo::host::kSharedWidth, h = meghivo::host::kSharedHeight;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), cb(y.size() / 4), cr(y.size() / 4);
    std::uint8_t* const planes[3] = {y.data(), cb.data(), cr.data()};
    const int strides[3] = {w, w / 2, w / 2};
    ScreenScaler scaler(kW, kH, w, h);
    std::array<std::uint32_t, 16> palette{};
    std::uint32_t step = 0;
    for (auto _ : state) {
        ++step;
        for (std::uint32_t i = 0; i < 16; ++i) palette[i] = (i * 0x0F0F0F + step * 0x010203) & 0xFFFFFF;
        scaler.scale(indices.data(), palette, planes, strides);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_ScaleScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
