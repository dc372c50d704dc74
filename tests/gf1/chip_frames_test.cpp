// The chip's own frames, before any conversion, pinned by a hash for a minute of real music:
// work on the speed of the chip and the timeline must leave every sample as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/music_box.h"
#include "module_builder.h"

namespace meghivo::test {
namespace {

namespace fs = std::filesystem;

// FNV-1a over every sample and every rate change, in the order they arrive.
class HashSink final : public machine::AudioSink {
public:
    void consume(std::span<const std::int16_t> interleavedStereo, std::uint32_t rate_hz) override {
        if (rate_hz != rate_hz_) {
            rate_hz_ = rate_hz;
            mix(rate_hz);
        }
        for (const std::int16_t s : interleavedStereo) mix(static_cast<std::uint16_t>(s));
        samples += interleavedStereo.size();
    }
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::uint64_t samples = 0;

private:
    void mix(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            hash = (hash ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
        }
    }
    std::uint32_t rate_hz_ = 0;
};

fs::path writeModule(const std::string& name, const modfixtures::Module& module) {
    const auto bytes = module.build();
    const fs::path path = fs::path(testing::TempDir()) / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

HashSink renderMinute(const fs::path& module) {
    host::MusicBox box(module.string());
    EXPECT_EQ(box.start(module.string(), static_cast<std::uint32_t>(fs::file_size(module))),
              player::Music::Start::Ready);
    box.music.startPlayback();
    HashSink sink;
    box.timeline.advanceTo(60ull * machine::IntervalTimer::kInputClock_hz, &sink);
    return sink;
}

TEST(ChipFrames, AMinuteOfMusicIsBitForBitWhatItWas) {
    struct Case {
        std::string name;
        fs::path module;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"invitation", fs::path(MEGHIVO_SOURCE_DIR) / "assets/music/invitation.mod", 0x53b5333c2ac070cbull},
        {"six channels", writeModule("frames-six.mod", modfixtures::sixChannelSong()), 0x57a26c36c9ed74e4ull},
        {"eight channels", writeModule("frames-eight.mod", modfixtures::eightChannelSong()),
         0xb7ad2c97d9e5002eull},
    };
    for (const Case& c : cases) {
        const HashSink sink = renderMinute(c.module);
        // 60 s at 617,400 / 20 voices, two samples a frame.
        EXPECT_EQ(sink.samples, 2u * 1'852'200u) << c.name;
        EXPECT_EQ(sink.hash, c.hash) << c.name << std::hex << ": 0x" << sink.hash;
    }
}

}  // namespace
}  // namespace meghivo::test
