// Rendering the music offline: fixture modules of every layout play without fault, a note
// sounds at the pitch its period gives, and bad modules get one line and exit code 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "card/module_layout.h"
#include "host/render.h"
#include "module_builder.h"

namespace {

namespace fs = std::filesystem;

// Only the rate and the 16-bit samples are kept; a frame is two entries, left then right.
struct Wav {
    std::uint32_t rate_hz = 0;
    std::vector<std::int16_t> samples;  // interleaved stereo
};

// Walks the RIFF chunks after the 12-byte file header. A missing file gives no bytes, so the loop
// never runs and the result is rate 0 with no samples.
Wav readWav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Each byte is cast to uint8_t first so a value above 0x7F is not sign-extended into the upper
    // bits.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(
            static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
            static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint8_t>(bytes[at + 3]) << 24);
    };
    Wav wav;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint32_t size = u32(at + 4);
        // The rate follows the 2-byte format tag and the 2-byte channel count, so it sits 4 bytes
        // past the body start at at+8.
        if (id == "fmt ") wav.rate_hz = u32(at + 12);
        if (id == "data") {
            // Clamped to the bytes present, so a truncated data chunk yields fewer samples instead
            // of reading past the buffer.
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            wav.samples.resize(count);
            std::memcpy(wav.samples.data(), bytes.data() + at + 8, count * 2);
        }
        // Odd-sized chunks carry one pad byte: a chunk of size 7 advances 8 + 7 + 1 = 16 bytes.
        at += 8 + size + (size & 1);
    }
    return wav;
}

// The ofstream is a temporary that is closed at the end of the statement, so the file is complete
// before the path is returned.
fs::path writeModule(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = fs::path(testing::TempDir()) / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

int render(const fs::path& module, const fs::path& out, double seconds) {
    meghivo::host::RenderOptions options;
    options.outputPath = out.string();
    options.seconds = seconds;
    options.modulePath = module.string();
    return meghivo::host::renderAudio(options);
}

// Taken over both channels together; an empty file gives 0 instead of dividing by zero.
double rms(const Wav& wav) {
    double sum = 0;
    for (const std::int16_t s : wav.samples) sum += static_cast<double>(s) * s;
    return wav.samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(wav.samples.size()));
}

TEST(Render, FixtureModulesOfEveryLayoutPlay) {
    const std::pair<const char*, modfixtures::Module> cases[] = {
        {"four.mod", modfixtures::fourChannelSong()},
        {"six.mod", modfixtures::sixChannelSong()},
        {"eight.mod", modfixtures::eightChannelSong()},
        {"fifteen.mod", modfixtures::fifteenInstrumentSong()},
    };
    for (const auto& [name, module] : cases) {
        const fs::path wavPath = fs::path(testing::TempDir()) / (std::string(name) + ".wav");
        ASSERT_EQ(render(writeModule(name, module.build()), wavPath, 6.0), 0) << name;
        const Wav wav = readWav(wavPath);
        EXPECT_EQ(wav.rate_hz, 48000u) << name;
        // There are two samples per frame; 6 s at 48000 Hz is 288000 frames, with 48 frames (1 ms)
        // of slack.
        EXPECT_NEAR(static_cast<double>(wav.samples.size()) / 2, 6.0 * 48000, 48) << name;
        EXPECT_GT(rms(wav), 100.0) << name;
    }
}

// Positive-going zero crossings of the left channel between two times, interpolated.
double measuredPitch_hz(const Wav& wav, double from_s, double to_s) {
    const auto first = static_cast<std::size_t>(from_s * wav.rate_hz);
    const auto last = static_cast<std::size_t>(to_s * wav.rate_hz);
    double firstCrossing = -1, lastCrossing = -1;
    // N crossings bound N - 1 cycles, so a single crossing or none leaves cycles at most 0 and the
    // result 0.
    int cycles = -1;
    // i counts frames, and 2*i is that frame's left sample; the bound keeps the next frame's left
    // sample in range.
    for (std::size_t i = first; i < last && 2 * i + 2 < wav.samples.size(); ++i) {
        const double a = wav.samples[2 * i], b = wav.samples[2 * i + 2];
        if (a < 0 && b >= 0) {
            // Linear interpolation: a = -100 and b = 300 place the crossing at i + 0.25.
            const double t = static_cast<double>(i) + a / (a - b);
            if (firstCrossing < 0) firstCrossing = t;
            lastCrossing = t;
            ++cycles;
        }
    }
    // For example, 100 cycles across 18367 frames at 48000 Hz gives about 261.3 Hz.
    return cycles > 0 ? cycles * wav.rate_hz / (lastCrossing - firstCrossing) : 0;
}

TEST(Render, ANoteSoundsAtThePitchOfItsPeriod) {
    // A looping sine of 32 bytes per cycle: the tone is the sample rate the period gives / 32.
    for (const std::uint16_t period : {856, 428, 214, 113}) {
        modfixtures::Module m;
        modfixtures::Instrument sine;
        sine.data = modfixtures::sineWave(3200, 32, 100);
        sine.loopStart = 0;
        sine.loopLength = 1600;
        m.instruments.push_back(sine);
        m.addPattern().at(0, 0, 4) = {period, 1, 0, 0};
        const std::string name = "sine" + std::to_string(period);
        const fs::path wavPath = fs::path(testing::TempDir()) / (name + ".wav");
        ASSERT_EQ(render(writeModule(name + ".mod", m.build()), wavPath, 1.5), 0);
        // For period 428, 3579364 / 428 = 8363 and 8363 / 32 ≈ 261.3 Hz, with about 2.6 Hz
        // allowed.
        const double expected_hz = 3579364.0 / period / 32;
        EXPECT_NEAR(measuredPitch_hz(readWav(wavPath), 0.2, 1.4), expected_hz, expected_hz * 0.01)
            << "period " << period;
    }
}

// A missing path, 599 zero bytes, a directory and an oversized module must each return 1 and write
// one stderr line naming the path.
TEST(Render, UnusableModulesGetOneLineAndExitCode1) {
    const fs::path shortModule = writeModule("short.mod", std::vector<std::uint8_t>(599, 0));
    // Eight channels of 255 patterns and the staging block need more than DOS has to give.
    modfixtures::Module huge;
    huge.tag = "8CHN";
    huge.channelCount = 8;
    huge.orderList[0] = 254;
    huge.patternCount = 0;
    const fs::path hugeModule = writeModule("huge.mod", huge.build());
    const fs::path cases[] = {fs::path(testing::TempDir()) / "missing.mod", shortModule,
                              fs::path(testing::TempDir()), hugeModule};
    for (const fs::path& module : cases) {
        // Capturing around each render alone keeps one case's message out of the next case's line
        // count.
        testing::internal::CaptureStderr();
        const int code = render(module, fs::path(testing::TempDir()) / "unused.wav", 1.0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 1) << module;
        EXPECT_NE(err.find(module.string()), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(Render, GarbageModulesPlayWithoutFault) {
    // Random bytes: any tag, order list and cells; the player must stay inside its tables.
    std::uint32_t seed = 12345;
    for (int n = 0; n < 6; ++n) {
        std::vector<std::uint8_t> bytes(3000 + 4000 * n);
        // Only the top byte of each 32-bit step is kept; the fixed seed gives the same six files,
        // 3000 to 23000 bytes, on every run.
        for (auto& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        // Odd files get a tag: M.K. for 1 and 5, 6CHN for 3; even files keep random bytes there.
        if (n % 2 == 1)
            std::memcpy(bytes.data() + meghivo::card::modfile::kTagOffset, n == 3 ? "6CHN" : "M.K.", 4);
        const fs::path module = writeModule("garbage" + std::to_string(n) + ".mod", bytes);
        EXPECT_EQ(render(module, fs::path(testing::TempDir()) / "garbage.wav", 3.0), 0) << n;
    }
}

}  // namespace
