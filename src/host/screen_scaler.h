// The 16-colour screen straight to 8-bit 4:2:0 Y, Cb, Cr planes at a larger size (BT.709,
// limited range): each pixel repeated a whole number of times, then bilinear the rest of the
// way, so the smoothing only blurs the seams and chroma subsampling does not smear the
// 1-pixel detail. The taps are worked out once; the colours once per palette.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace meghivo::host {

class ScreenScaler {
public:
    // Weights of a tap sum to this.
    static constexpr int kOne = 1 << 14;

    // Up to three neighbouring source samples and their weights for one output sample.
    struct Tap {
        int first = 0;
        int count = 0;
        std::array<std::int32_t, 3> weight{};
    };

    ScreenScaler(int srcWidth, int srcHeight, int outWidth, int outHeight)
        : srcWidth_(srcWidth), srcHeight_(srcHeight), outWidth_(outWidth), outHeight_(outHeight),
          lumaX_(taps(srcWidth, outWidth, 1)), lumaY_(taps(srcHeight, outHeight, 1)),
          chromaX_(taps(srcWidth, outWidth, 2)), chromaY_(taps(srcHeight, outHeight, 2)),
          rows_(3, std::vector<std::int16_t>(static_cast<std::size_t>(outWidth) * srcHeight)) {}

    int outWidth() const { return outWidth_; }
    int outHeight() const { return outHeight_; }

    // `indices` holds srcWidth x srcHeight colour indices (0..15), `palette` their 0xRRGGBB.
    void scale(const std::uint8_t* indices, const std::array<std::uint32_t, 16>& palette,
               std::uint8_t* const planes[3], const int strides[3]) {
        if (!havePalette_ || palette != palette_) setPalette(palette);
        for (int plane = 0; plane < 3; ++plane) {
            const bool chroma = plane > 0;
            const auto& xs = chroma ? chromaX_ : lumaX_;
            const auto& ys = chroma ? chromaY_ : lumaY_;
            const int width = static_cast<int>(xs.size());
            const std::array<std::int16_t, 16>& value = colour_[plane];
            // Across first: one widened row for each source row.
            std::vector<std::int16_t>& rows = rows_[plane];
            for (int y = 0; y < srcHeight_; ++y) {
                const std::uint8_t* in = indices + static_cast<std::ptrdiff_t>(y) * srcWidth_;
                std::int16_t* out = &rows[static_cast<std::size_t>(y) * width];
                for (int x = 0; x < width; ++x) {
                    const Tap& t = xs[static_cast<std::size_t>(x)];
                    const std::uint8_t* s = in + t.first;
                    std::int32_t sum = 1 << 13;
                    for (int k = 0; k < t.count; ++k) sum += t.weight[k] * value[s[k] & 0x0F];
                    out[x] = static_cast<std::int16_t>(sum >> 14);
                }
            }
            // Then down: most output rows take one source row whole, and the same as the row
            // above them, so they are copies.
            const Tap* before = nullptr;
            for (int y = 0; y < static_cast<int>(ys.size()); ++y) {
                const Tap& t = ys[static_cast<std::size_t>(y)];
                std::uint8_t* out = planes[plane] + static_cast<std::ptrdiff_t>(y) * strides[plane];
                if (before != nullptr && before->count == t.count && before->first == t.first &&
                    before->weight == t.weight) {
                    std::memcpy(out, out - strides[plane], static_cast<std::size_t>(width));
                    continue;
                }
                before = &t;
                const std::int16_t* r0 = &rows[static_cast<std::size_t>(t.first) * width];
                if (t.count == 1) {
                    for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>((r0[x] + 32) >> 6);
                    continue;
                }
                const std::int16_t* r1 = r0 + width;
                const std::int16_t* r2 = t.count > 2 ? r1 + width : r1;
                const std::int32_t w0 = t.weight[0], w1 = t.weight[1], w2 = t.count > 2 ? t.weight[2] : 0;
                for (int x = 0; x < width; ++x) {
                    const std::int32_t sum = w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + (1 << 19);
                    out[x] = static_cast<std::uint8_t>(sum >> 20);
                }
            }
        }
    }

    // Where output sample `o` of `outSize` takes its value from the source, `subsample`
    // output samples averaged (2 for the chroma of 4:2:0).
    static std::vector<Tap> taps(int srcSize, int outSize, int subsample) {
        const int repeat = std::max(1, outSize / srcSize);
        const int big = srcSize * repeat;
        std::vector<Tap> result;
        for (int o = 0; o + subsample <= outSize; o += subsample) {
            std::map<int, double> share;
            for (int k = 0; k < subsample; ++k) {
                // Bilinear in the repeated picture, sample centres aligned.
                const double u = std::clamp((o + k + 0.5) * big / outSize - 0.5, 0.0, big - 1.0);
                const int i0 = static_cast<int>(u);
                const int i1 = std::min(i0 + 1, big - 1);
                const double f = u - i0;
                share[i0 / repeat] += (1 - f) / subsample;
                share[i1 / repeat] += f / subsample;
            }
            std::erase_if(share, [](const auto& s) { return s.second < 1e-9; });
            Tap t;
            t.first = share.begin()->first;
            t.count = share.rbegin()->first - t.first + 1;
            int total = 0, largest = 0;
            for (const auto& [source, w] : share) {
                const int k = source - t.first;
                t.weight[k] = static_cast<std::int32_t>(std::lround(w * kOne));
                total += t.weight[k];
                if (t.weight[k] > t.weight[largest]) largest = k;
            }
            t.weight[largest] += kOne - total;  // rounding must not change the brightness
            result.push_back(t);
        }
        return result;
    }

    // A colour's Y, Cb and Cr, BT.709 limited range, in 1/64ths.
    static std::array<std::int16_t, 3> ycbcr(std::uint32_t rgb) {
        const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double luma = 16 + y * 219 / 255;
        const double cb = 128 + (b - y) / 1.8556 * 224 / 255;
        const double cr = 128 + (r - y) / 1.5748 * 224 / 255;
        return {static_cast<std::int16_t>(std::lround(luma * 64)),
                static_cast<std::int16_t>(std::lround(cb * 64)),
                static_cast<std::int16_t>(std::lround(cr * 64))};
    }

private:
    void setPalette(const std::array<std::uint32_t, 16>& palette) {
        palette_ = palette;
        havePalette_ = true;
        for (int i = 0; i < 16; ++i) {
            const auto c = ycbcr(palette[static_cast<std::size_t>(i)]);
            for (int p = 0; p < 3; ++p) colour_[p][static_cast<std::size_t>(i)] = c[p];
        }
    }

    int srcWidth_, srcHeight_, outWidth_, outHeight_;
    std::vector<Tap> lumaX_, lumaY_, chromaX_, chromaY_;
    std::vector<std::vector<std::int16_t>> rows_;  // each plane's source rows widened
    std::array<std::uint32_t, 16> palette_{};
    bool havePalette_ = false;
    std::array<std::array<std::int16_t, 16>, 3> colour_{};
};

}  // namespace meghivo::host
