// The offline music path as --render runs it: player on the timer interrupt, the emulated chip,
// conversion to 48 kHz and the WAV writer, on a second thread where the machine has four cores
// or more. Reported as seconds of music per CPU second of the whole process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/music_box.h"
#include "host/render.h"
#include "module_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr double kMusic_seconds = 20.0;

// A fixture module written once per process, removed at exit.
class FixtureFile {
public:
    explicit FixtureFile(const modfixtures::Module& module, const std::string& name)
        : path_(fs::temp_directory_path() / ("meghivo-bench-" + std::to_string(getpid()) + "-" + name)) {
        const auto bytes = module.build();
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~FixtureFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

void renderModule(benchmark::State& state, const std::string& modulePath) {
    meghivo::host::RenderOptions options;
    static const std::string output =
        (fs::temp_directory_path() / ("meghivo-bench-" + std::to_string(getpid()) + ".wav")).string();
    options.outputPath = output;
    options.seconds = kMusic_seconds;
    options.modulePath = modulePath;
    options.rate_hz = 48000;
    for (auto _ : state) {
        if (meghivo::host::renderAudio(options) != 0) {
            state.SkipWithError("render failed");
            return;
        }
    }
    std::error_code ec;
    fs::remove(output, ec);
    // A rate counter divides by CPU time: music seconds per CPU second.
    state.counters["music_x_realtime"] = benchmark::Counter(
        kMusic_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderInvitationModule(benchmark::State& state) {
    renderModule(state, std::string(MEGHIVO_SOURCE_DIR) + "/assets/music/invitation.mod");
}
BENCHMARK(BM_RenderInvitationModule)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_RenderSixChannelFixture(benchmark::State& state) {
    static const FixtureFile file(modfixtures::sixChannelSong(), "six.mod");
    renderModule(state, file.path());
}
BENCHMARK(BM_RenderSixChannelFixture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_RenderEightChannelFixture(benchmark::State& state) {
    static const FixtureFile file(modfixtures::eightChannelSong(), "eight.mod");
    renderModule(state, file.path());
}
BENCHMARK(BM_RenderEightChannelFixture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The music's start-up alone: a fresh machine, the card found and set up, the module read and
// its samples uploaded through the card's ports a byte at a time.
void BM_StartUpInvitationModule(benchmark::State& state) {
    const std::string path = std::string(MEGHIVO_SOURCE_DIR) + "/assets/music/invitation.mod";
    const auto size = static_cast<std::uint32_t>(fs::file_size(path));
    for (auto _ : state) {
        meghivo::host::MusicBox box(path);
        if (box.start(path, size) != meghivo::player::Music::Start::Ready) {
            state.SkipWithError("start-up failed");
            return;
        }
    }
}
BENCHMARK(BM_StartUpInvitationModule)->Unit(benchmark::kMicrosecond);

}  // namespace
