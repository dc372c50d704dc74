// Chip frames rendered per second with 4 and 8 busy looping voices: ramping in 512-frame
// blocks, and holding their volume in the few dozen frames between two timer interrupts, as
// a render drives the chip.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "machine/gf1.h"
#include "machine/io_bus.h"

namespace {

using meghivo::machine::Gf1;
using meghivo::machine::IoBus;

constexpr std::uint16_t kBase = 0x220;

void write16(IoBus& bus, std::uint8_t voice, std::uint8_t reg, std::uint16_t v) {
    bus.out8(kBase + 0x102, voice);
    bus.out8(kBase + 0x103, reg);
    bus.out16(kBase + 0x104, v);
}
void write8(IoBus& bus, std::uint8_t voice, std::uint8_t reg, std::uint8_t v) {
    bus.out8(kBase + 0x102, voice);
    bus.out8(kBase + 0x103, reg);
    bus.out8(kBase + 0x105, v);
}
void address(IoBus& bus, std::uint8_t voice, std::uint8_t reg, std::uint32_t a) {
    write16(bus, voice, reg, static_cast<std::uint16_t>(a >> 7));
    write16(bus, voice, reg + 1, static_cast<std::uint16_t>((a & 0x7F) << 9));
}

// A chip with a looping sine and `voices` voices playing it at different pitches and pans.
void setUp(IoBus& bus, Gf1& chip, std::uint8_t voices, bool ramping) {
    chip.attach(bus);
    write8(bus, 0, 0x4C, 1);
    write8(bus, 0, 0x0E, 0xD3);
    write8(bus, 0, 0x4C, 7);
    bus.out8(kBase, 1);
    constexpr std::uint32_t kLength = 20000;
    for (std::uint32_t i = 0; i <= kLength; ++i) {
        write16(bus, 0, 0x43, static_cast<std::uint16_t>(i));
        write8(bus, 0, 0x44, 0);
        bus.out8(kBase + 0x107, static_cast<std::uint8_t>(std::lround(90 * std::sin(i * 0.05))));
    }
    for (std::uint8_t v = 0; v < voices; ++v) {
        write8(bus, v, 0x00, 3);
        address(bus, v, 0x0A, 0);
        address(bus, v, 0x02, 1000);
        address(bus, v, 0x04, kLength);
        write16(bus, v, 0x01, static_cast<std::uint16_t>(300 + 97 * v));
        write8(bus, v, 0x06, 0x3F);
        write16(bus, v, 0x09, 0xD000);
        write8(bus, v, 0x07, 0x40);
        write8(bus, v, 0x08, 0xE0);
        // A looping volume ramp keeps the ramp path busy; a stopped one holds the volume.
        write8(bus, v, 0x0D, ramping ? 0x08 : 0x03);
        write8(bus, v, 0x0C, static_cast<std::uint8_t>(v * 2));
        write8(bus, v, 0x00, 0x08);
    }
}

void render(benchmark::State& state, bool ramping, std::size_t frames) {
    IoBus bus;
    Gf1 chip(kBase);
    setUp(bus, chip, static_cast<std::uint8_t>(state.range(0)), ramping);
    std::vector<std::int16_t> block(2 * frames);
    for (auto _ : state) {
        chip.render(block);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * frames), benchmark::Counter::kIsRate);
}

void BM_Gf1Render(benchmark::State& state) { render(state, true, 512); }
BENCHMARK(BM_Gf1Render)->Arg(4)->Arg(8);

// 30,870 frames a second at 20 voices, 1000 interrupts: 31 frames between two.
void BM_Gf1RenderHeldPerTick(benchmark::State& state) { render(state, false, 31); }
BENCHMARK(BM_Gf1RenderHeldPerTick)->Arg(4)->Arg(8);

}  // namespace
