// The shared-site scaler against its definition worked out in floating point (each pixel
// repeated a whole number of times, then bilinear, BT.709 limited range, chroma the mean of
// each 2x2 block), and its memory of widened rows against a scaler that starts afresh.
#include "host/screen_scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace meghivo::host {
namespace {

struct Planes {
    int width, height;
    std::vector<std::uint8_t> y, cb, cr;
    Planes(int w, int h)
        : width(w), height(h), y(static_cast<std::size_t>(w) * h), cb(y.size() / 4), cr(y.size() / 4) {}
    void scale(ScreenScaler& s, const std::vector<std::uint8_t>& indices,
               const std::array<std::uint32_t, 16>& palette) {
        std::uint8_t* const planes[3] = {y.data(), cb.data(), cr.data()};
        const int strides[3] = {width, width / 2, width / 2};
        s.scale(indices.data(), palette, planes, strides);
    }
};

// Where output sample o of n, over a source of m samples repeated r times, reads: bilinear in
// the repeated picture with sample centres aligned.
double sample(const std::vector<double>& src, int m, int n, double o) {
    const int r = n / m, big = m * r;
    const double u = std::clamp((o + 0.5) * big / n - 0.5, 0.0, big - 1.0);
    const int i0 = static_cast<int>(u), i1 = std::min(i0 + 1, big - 1);
    return src[static_cast<std::size_t>(i0 / r)] * (1 - (u - i0)) +
           src[static_cast<std::size_t>(i1 / r)] * (u - i0);
}

// The whole picture of one component at the output size, in floating point.
std::vector<double> reference(const std::vector<std::uint8_t>& indices,
                              const std::array<std::uint32_t, 16>& palette, int component, int w, int h,
                              int ow, int oh) {
    std::vector<double> value(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::uint32_t rgb = palette[indices[i] & 0x0F];
        const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        value[i] = component == 0   ? 16 + luma * 219 / 255
                   : component == 1 ? 128 + (b - luma) / 1.8556 * 224 / 255
                                    : 128 + (r - luma) / 1.5748 * 224 / 255;
    }
    std::vector<double> across(static_cast<std::size_t>(ow) * h), out(static_cast<std::size_t>(ow) * oh);
    std::vector<double> row(static_cast<std::size_t>(w)), column(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        std::copy_n(&value[static_cast<std::size_t>(y) * w], w, row.begin());
        for (int x = 0; x < ow; ++x) across[static_cast<std::size_t>(y) * ow + x] = sample(row, w, ow, x);
    }
    for (int x = 0; x < ow; ++x) {
        for (int y = 0; y < h; ++y)
            column[static_cast<std::size_t>(y)] = across[static_cast<std::size_t>(y) * ow + x];
        for (int y = 0; y < oh; ++y) out[static_cast<std::size_t>(y) * ow + x] = sample(column, h, oh, y);
    }
    return out;
}

TEST(ScreenScaler, MatchesItsDefinitionWithinARounding) {
    // A small screen with the same ratios as the real one (2.25 across, 5.4 down), every colour
    // next to every other, and a bright palette so that any weight off shows.
    constexpr int kW = 64, kH = 20, kOW = 144, kOH = 108;
    std::vector<std::uint8_t> indices(kW * kH);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>((i * 7 + i / kW * 3) % 16);
    std::array<std::uint32_t, 16> palette{};
    for (std::uint32_t i = 0; i < 16; ++i)
        palette[i] = ((i * 97) % 256) << 16 | ((i * 53 + 40) % 256) << 8 | (255 - i * 15);
    ScreenScaler scaler(kW, kH, kOW, kOH);
    Planes got(kOW, kOH);
    got.scale(scaler, indices, palette);

    const std::vector<double> y = reference(indices, palette, 0, kW, kH, kOW, kOH);
    double worst = 0;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(got.y[i] - y[i]));
    EXPECT_LE(worst, 0.6) << "luma";
    for (int c = 1; c <= 2; ++c) {
        const std::vector<double> full = reference(indices, palette, c, kW, kH, kOW, kOH);
        const std::vector<std::uint8_t>& plane = c == 1 ? got.cb : got.cr;
        worst = 0;
        for (int cy = 0; cy < kOH / 2; ++cy)
            for (int cx = 0; cx < kOW / 2; ++cx) {
                double mean = 0;
                for (int k = 0; k < 4; ++k)
                    mean += full[static_cast<std::size_t>(2 * cy + k / 2) * kOW + 2 * cx + k % 2] / 4;
                worst =
                    std::max(worst, std::abs(plane[static_cast<std::size_t>(cy) * (kOW / 2) + cx] - mean));
            }
        EXPECT_LE(worst, 0.6) << (c == 1 ? "Cb" : "Cr");
    }
}

TEST(ScreenScaler, RowsKeptFromTheLastFrameAreRightForTheNext) {
    constexpr int kW = 640, kH = 200, kOW = 1440, kOH = 1080;
    std::vector<std::uint8_t> indices(kW * kH);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>((i * 11 + i / kW) % 16);
    std::array<std::uint32_t, 16> palette{};
    for (std::uint32_t i = 0; i < 16; ++i) palette[i] = i * 0x101010;
    ScreenScaler kept(kW, kH, kOW, kOH);
    Planes scratch(kOW, kOH);
    scratch.scale(kept, indices, palette);

    // One row changed, then only the colours, then nothing: each time as a fresh scaler has it.
    const struct {
        const char* what;
        int row;
        std::uint32_t colour;
    } steps[] = {{"a row", 77, 0}, {"the colours", -1, 0x00FF8040}, {"nothing", -1, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.row >= 0)
            for (int x = 0; x < kW; ++x) indices[static_cast<std::size_t>(step.row) * kW + x] ^= 0x0F;
        if (step.colour != 0) palette[3] = step.colour;
        Planes again(kOW, kOH), fresh(kOW, kOH);
        again.scale(kept, indices, palette);
        ScreenScaler anew(kW, kH, kOW, kOH);
        fresh.scale(anew, indices, palette);
        EXPECT_EQ(again.y, fresh.y);
        EXPECT_EQ(again.cb, fresh.cb);
        EXPECT_EQ(again.cr, fresh.cr);
    }
}

}  // namespace
}  // namespace meghivo::host
