// The screen as a user sees it at chosen passes of a scripted run, compared pixel for pixel
// with reviewed images. After a deliberate change of the picture, font or pages, regenerate
// them with MEGHIVO_UPDATE_GOLDEN=1 and look at every image before committing it.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/png_writer.h"
#include "support/harness.h"

namespace meghivo {
namespace {

const std::string kGoldenDir = std::string(MEGHIVO_SOURCE_DIR) + "/tests/golden/images/";
// A failed comparison leaves the screen it saw and a diff beside the build, to look at.
const std::string kFailureDir = std::string(MEGHIVO_BINARY_DIR) + "/golden-failures/";

std::vector<std::uint32_t> readPng(const std::string& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_BGRA;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    for (auto& p : pixels) p &= 0x00FFFFFF;
    return pixels;
}

void expectScreenMatches(const machine::Vga& vga, const std::string& name) {
    std::vector<std::uint32_t> screen(640 * 200);
    vga.toRgb(screen.data());
    const std::string path = kGoldenDir + name + ".png";
    if (std::getenv("MEGHIVO_UPDATE_GOLDEN") != nullptr) {
        ASSERT_TRUE(host::writePng(path, screen.data(), 640, 200)) << path;
        return;
    }
    int w = 0, h = 0;
    const auto golden = readPng(path, w, h);
    ASSERT_EQ(w, 640) << "missing or unreadable " << path;
    ASSERT_EQ(h, 200) << path;
    int differing = 0, firstX = -1, firstY = -1;
    // Differing pixels red over the reviewed image, dimmed to grey.
    std::vector<std::uint32_t> diff(640 * 200);
    for (int i = 0; i < 640 * 200; ++i) {
        const std::uint32_t g = golden[i];
        const std::uint32_t grey = ((g >> 16 & 0xFF) + (g >> 8 & 0xFF) + (g & 0xFF)) / 9;
        diff[i] = golden[i] == screen[i] ? grey << 16 | grey << 8 | grey : 0xFF0000;
        if (golden[i] != screen[i] && differing++ == 0) {
            firstX = i % 640;
            firstY = i / 640;
        }
    }
    const std::string actual = kFailureDir + name + "-actual.png";
    const std::string diffPath = kFailureDir + name + "-diff.png";
    std::error_code ignored;
    if (differing == 0) {  // what an earlier failure left would mislead
        std::filesystem::remove(actual, ignored);
        std::filesystem::remove(diffPath, ignored);
        return;
    }
    std::filesystem::create_directories(kFailureDir, ignored);
    const bool written =
        host::writePng(actual, screen.data(), 640, 200) && host::writePng(diffPath, diff.data(), 640, 200);
    ADD_FAILURE() << name << ": " << differing << " pixels differ, the first at (" << firstX << ", " << firstY
                  << "); "
                  << (written ? "the screen: " + actual + ", the difference in red: " + diffPath
                              : "could not write the screen and diff to " + kFailureDir);
}

TEST(Golden, AScriptedVisit) {
    // pass -> (what to do before it, image to check after it)
    testing::Harness h;
    const std::map<std::uint32_t, std::string> shots = {
        {0, "pass-000-black"},           {12, "pass-012-first-light"},      {70, "pass-070-title"},
        {90, "pass-090-title-scrolled"}, {100, "pass-100-competitions-en"}, {115, "pass-115-dragged"},
        {130, "pass-130-program-hu"},    {200, "pass-200-fading"},
    };
    h.beforePass = [&](std::uint32_t pass) {
        auto& m = h.machine;
        switch (pass) {
        case 75: m.keyboardSends(0x50); break;  // hold cursor down for 10 passes
        case 85: m.keyboardSends(0xD0); break;
        case 95: m.mouse.moveTo(120, 175); break;  // competitions
        case 96: m.mouse.setButton(0, true); break;
        case 97: m.mouse.setButton(0, false); break;
        case 105: m.mouse.moveTo(330, 90); break;  // drag down by 30 rows
        case 106: m.mouse.setButton(0, true); break;
        case 108: m.mouse.moveTo(330, 130); break;
        case 110: m.mouse.setButton(0, false); break;
        case 118: m.mouse.moveTo(560, 190); break;  // hungarian
        case 119: m.mouse.setButton(0, true); break;
        case 120: m.mouse.setButton(0, false); break;
        case 121: m.mouse.moveTo(560, 172); break;  // program
        case 122: m.mouse.setButton(0, true); break;
        case 123: m.mouse.setButton(0, false); break;
        case 180: m.keyboardSends(0x01); break;
        default: break;
        }
    };
    h.afterPass = [&](std::uint32_t pass) {
        if (const auto it = shots.find(pass); it != shots.end())
            expectScreenMatches(h.machine.vga, it->second);
    };
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.passesRun, 181u + 80u);
}

}  // namespace
}  // namespace meghivo
