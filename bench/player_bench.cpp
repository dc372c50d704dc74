// Music rendering speed: seconds of music per second, with and without the chip and resampler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "card/module_layout.h"
#include "card/ultrasound.h"
#include "host/render.h"
#include "machine/interrupts.h"
#include "machine/io_bus.h"
#include "module_builder.h"
#include "player/player.h"

namespace {

namespace fs = std::filesystem;

// The whole path: card emulation, timeline, resampling and the WAV file.
void BM_RenderEightChannels(benchmark::State& state) {
    // The module and WAV use fixed names in the temp directory, so concurrent runs of this
    // benchmark share the same two files.
    const fs::path dir = fs::temp_directory_path();
    const auto bytes = modfixtures::eightChannelSong().build();
    // The temporary stream is closed at the end of this statement, so the module file is complete
    // before the first render reads it.
    std::ofstream(dir / "bench-eight.mod", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    meghivo::host::RenderOptions options;
    options.outputPath = (dir / "bench-eight.wav").string();
    options.modulePath = (dir / "bench-eight.mod").string();
    options.seconds = 10;
    for (auto _ : state) benchmark::DoNotOptimize(meghivo::host::renderAudio(options));
    // Each iteration renders 10 seconds of music, so 50 iterations in one second report 500 music
    // seconds per second.
    state.counters["music_s_per_s"] = benchmark::Counter(
        options.seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderEightChannels)->Unit(benchmark::kMillisecond);

// The player alone on a bus without devices: 1000 interrupts are one second of music.
void BM_PlayerInterruptsEightChannels(benchmark::State& state) {
    using namespace meghivo;
    const auto module = modfixtures::eightChannelSong();
    const auto bytes = module.build();
    machine::IoBus bus;
    machine::InterruptTable vectors;
    // The card sits on a bus with no chip attached, so only the player's own work and its port
    // writes are timed.
    card::Ultrasound card(bus);
    card.setBasePort(0x220);
    player::SongState song;
    card::SongDescription description;
    description.channelCount = 8;
    description.songLength = module.songLength;
    description.orderList = module.orderList;
    auto& instruments = description.instruments;
    // Instruments are given card addresses 4096 bytes apart, and the loop stops at whichever list
    // is shorter.
    for (std::size_t i = 0; i < module.instruments.size() && i < instruments.size(); ++i)
        instruments[i] = {static_cast<std::uint32_t>(i * 4096),
                          static_cast<std::uint16_t>(module.instruments[i].data.size()),
                          module.instruments[i].volume,
                          module.instruments[i].finetune,
                          0,
                          0};
    // Each pattern takes 8 channels times 256 bytes, 2048 bytes; three patterns give 6144 bytes,
    // clamped to what the built module holds after its header.
    const std::size_t patternBytes = static_cast<std::size_t>(module.patterns.size()) * 8 * 256;
    constexpr std::size_t kHeader = card::modfile::kHeaderBytes;
    const std::span<const std::uint8_t> patterns(bytes.data() + kHeader,
                                                 std::min(patternBytes, bytes.size() - kHeader));
    // Defaults come before the module, and playback must start before the first interrupt is
    // raised.
    player::Player player(bus, vectors, card, song);
    player.setPlayerDefaults();
    player.setModule(description, patterns);
    player.startPlayback();
    for (auto _ : state) {
        // A rate counter over the iteration count therefore reads directly as music seconds per
        // second.
        for (int i = 0; i < 1000; ++i) vectors.raise(machine::InterruptTable::kTimer);
    }
    state.counters["music_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerInterruptsEightChannels)->Unit(benchmark::kMicrosecond);

}  // namespace
