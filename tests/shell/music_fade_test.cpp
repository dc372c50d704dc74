#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/harness.h"

namespace meghivo {
namespace {

// Loudness of the chip's output per frame-loop pass.
struct PassLoudness final : machine::AudioSink {
    void consume(std::span<const std::int16_t> samples, std::uint32_t) override {
        for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
        count += samples.size();
    }
    double takeRms_dB() {
        const double rms = count != 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
        sum = 0;
        count = 0;
        return 20 * std::log10(rms / 32768.0 + 1e-12);
    }
    double sum = 0;
    std::size_t count = 0;
};

TEST(MusicWithThePicture, PlaysFromTheFirstPassAndIsSilentAfterFadeOutPass64) {
    const std::string module = std::string(MEGHIVO_SOURCE_DIR) + "/tests/fixtures/modules/placeholder.mod";
    machine::MachineConfig config;  // with a card
    shell::InvitationOptions options;
    options.module = shell::ModuleSource{module, 7316};
    PassLoudness loudness;
    testing::Harness h(config, options, &loudness);
    std::vector<double> level;
    h.beforePass = [&](std::uint32_t pass) {
        level.push_back(loudness.takeRms_dB());  // the audio of the frame before this pass
        if (pass == 100) h.machine.keyboardSends(0x01);
    };
    ASSERT_EQ(h.run(), 0);
    ASSERT_TRUE(h.invitation->view().playing);
    ASSERT_EQ(level.size(), 181u);
    // Music within the first passes, and loud while the picture shows.
    EXPECT_GT(*std::max_element(level.begin() + 1, level.begin() + 12), -60.0);
    for (std::uint32_t p = 20; p <= 100; p += 10) EXPECT_GT(level[p], -45.0) << "pass " << p;
    // Fade-out pass n is pass 100 + n; masterVolume reaches 0 in fade-out pass 64, and the
    // next tick's voice update (at most 20 ms later) brings every voice to the quietest step.
    EXPECT_GT(level[100 + 40], -40.0);
    for (std::uint32_t p = 100 + 64 + 2; p < 181; ++p) EXPECT_LT(level[p], -65.0) << "pass " << p;
}

}  // namespace
}  // namespace meghivo
