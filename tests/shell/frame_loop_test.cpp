#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/harness.h"

namespace meghivo {
namespace {

using testing::Harness;

// The largest DAC component of entries 0..15 after a pass: 0 means the screen is black.
int brightest(const machine::Vga& vga) {
    int m = 0;
    for (int i = 0; i < 16; ++i) {
        for (const int c : vga.dacEntry(i)) m = std::max(m, c);
    }
    return m;
}

struct FadeRun {
    std::vector<int> brightness;  // per pass
    std::vector<int> level;       // fadeLevel after each pass
    int exitCode;
};

FadeRun runWithEscAt(std::uint32_t escPass) {
    Harness h;
    FadeRun r{};
    h.beforePass = [&](std::uint32_t pass) {
        if (pass == escPass) h.machine.keyboardSends(0x01);
    };
    h.afterPass = [&](std::uint32_t) {
        r.brightness.push_back(brightest(h.machine.vga));
        r.level.push_back(h.invitation->view().fadeLevel);
    };
    r.exitCode = h.run();
    return r;
}

TEST(FrameLoop, EscAfterFadeInEndsEightyPassesLater) {
    const FadeRun r = runWithEscAt(100);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.brightness.size(), 181u);  // pass 100 reads Esc, 101..180 fade out
    EXPECT_EQ(r.brightness[0], 0);
    EXPECT_EQ(r.brightness[11], 0);
    EXPECT_GT(r.brightness[12], 0);  // level 52 shows the brightest component 53 faintly
    EXPECT_EQ(r.brightness[63], 53 - 1);
    for (int p = 64; p <= 101; ++p) EXPECT_EQ(r.brightness[p], 53) << "pass " << p;
    EXPECT_EQ(r.brightness[102], 52);
    EXPECT_EQ(r.brightness[180], 0);
}

TEST(FrameLoop, EscDuringFadeInHoldsTheLevelThenRises) {
    const FadeRun r = runWithEscAt(30);  // pass 31 is the first to see the request
    ASSERT_EQ(r.level.size(), 31u + 80u);
    // Fade-in and fade-out cancel while the count runs to 64: the level holds.
    for (int p = 31; p < 64; ++p) EXPECT_EQ(r.level[p], r.level[30]) << "pass " << p;
    EXPECT_EQ(r.level[64], r.level[30] + 1);
}

TEST(FrameLoop, EscOnTheFirstPassStillRunsEightyPasses) {
    const FadeRun r = runWithEscAt(0);
    EXPECT_EQ(r.brightness.size(), 81u);
    EXPECT_EQ(*std::max_element(r.brightness.begin(), r.brightness.end()), 0);
}

TEST(FrameLoop, MasterVolumeCountsDownWithoutACard) {
    Harness h;
    std::vector<int> volume;
    h.beforePass = [&](std::uint32_t pass) {
        if (pass == 100) h.machine.keyboardSends(0x01);
    };
    h.afterPass = [&](std::uint32_t) { volume.push_back(h.invitation->view().masterVolume.load()); };
    h.run();
    EXPECT_EQ(volume[100], 64);
    EXPECT_EQ(volume[101], 63);
    EXPECT_EQ(volume[100 + 63], 1);
    EXPECT_EQ(volume[100 + 64], 0);  // silent 16 passes before the end
    EXPECT_EQ(volume.back(), 0);
}

TEST(FrameLoop, BothButtonsRequestTheExit) {
    Harness h;
    h.beforePass = [&](std::uint32_t pass) {
        if (pass == 70) {
            h.machine.mouse.setButton(0, true);
            h.machine.mouse.setButton(1, true);
        }
    };
    EXPECT_EQ(h.run(), 0);
    // The buttons are handled before the fade step of the same pass, unlike the keyboard.
    EXPECT_EQ(h.passesRun, 70u + 80u);
}

TEST(FrameLoop, EachPassTakesOneVgaFrame) {
    Harness h;
    h.maxPasses = 70;
    h.run();
    // 70 passes after the first retrace: just under a second of PIT time.
    const double seconds = static_cast<double>(h.timeline.now_pit()) / 1193182.0;
    EXPECT_NEAR(seconds, 71 / 70.086, 0.002);
}

}  // namespace
}  // namespace meghivo
