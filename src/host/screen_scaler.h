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
        bool operator==(const Tap&) const = default;
    };

    // Enlarging only (at least the source's size, even, each way): then no output sample
    // reaches more than three source samples.
    ScreenScaler(int srcWidth, int srcHeight, int outWidth, int outHeight)
        : srcWidth_(srcWidth), srcHeight_(srcHeight), lumaY_(taps(srcHeight, outHeight, 1)),
          chromaY_(taps(srcHeight, outHeight, 2)), across_{across(taps(srcWidth, outWidth, 1)),
                                                           across(taps(srcWidth, outWidth, 2))},
          rows_(3, std::vector<std::int16_t>(static_cast<std::size_t>(outWidth) * srcHeight)),
          padded_(static_cast<std::size_t>(srcWidth) + 2), keys_(static_cast<std::size_t>(srcWidth)),
          last_(static_cast<std::size_t>(srcWidth) * srcHeight) {}

    // `indices` holds srcWidth x srcHeight colour indices (0..15), `palette` their 0xRRGGBB.
    void scale(const std::uint8_t* indices, const std::array<std::uint32_t, 16>& palette,
               std::uint8_t* const planes[3], const int strides[3]) {
        if (!havePalette_ || palette != palette_) {
            setPalette(palette);
            rowsValid_ = false;
        }
        // Across first: one widened row of each plane for each source row, every output sample
        // one look-up of its (up to) three source colours in its weights' table. A source row
        // as it was last time, under the same colours, is widened already.
        const Across& luma = across_[0];
        const Across& chroma = across_[1];
        const int lumaWidth = static_cast<int>(luma.first.size());
        const int chromaWidth = static_cast<int>(chroma.first.size());
        for (int y = 0; y < srcHeight_; ++y) {
            const std::uint8_t* row = indices + static_cast<std::ptrdiff_t>(y) * srcWidth_;
            std::uint8_t* last = &last_[static_cast<std::size_t>(y) * srcWidth_];
            if (rowsValid_ && std::memcmp(row, last, static_cast<std::size_t>(srcWidth_)) == 0) continue;
            std::memcpy(last, row, static_cast<std::size_t>(srcWidth_));
            std::memcpy(padded_.data(), row, static_cast<std::size_t>(srcWidth_));
            const std::uint8_t* in = padded_.data();
            for (int x = 0; x < srcWidth_; ++x)
                keys_[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(
                    (in[x] & 0x0Fu) | (in[x + 1] & 0x0Fu) << 4 | (in[x + 2] & 0x0Fu) << 8);
            std::int16_t* y0 = &rows_[0][static_cast<std::size_t>(y) * lumaWidth];
            for (int x = 0; x < lumaWidth; ++x) {
                const auto i = static_cast<std::size_t>(x);
                y0[x] = lumaTable_[luma.table[i] +
                                   (keys_[static_cast<std::size_t>(luma.first[i])] & luma.mask[i])];
            }
            std::int16_t* cb = &rows_[1][static_cast<std::size_t>(y) * chromaWidth];
            std::int16_t* cr = &rows_[2][static_cast<std::size_t>(y) * chromaWidth];
            for (int x = 0; x < chromaWidth; ++x) {
                const auto i = static_cast<std::size_t>(x);
                const std::uint32_t both =
                    chromaTable_[chroma.table[i] +
                                 (keys_[static_cast<std::size_t>(chroma.first[i])] & chroma.mask[i])];
                cb[x] = static_cast<std::int16_t>(both & 0xFFFF);
                cr[x] = static_cast<std::int16_t>(both >> 16);
            }
        }
        rowsValid_ = true;
        for (int plane = 0; plane < 3; ++plane) {
            const auto& ys = plane > 0 ? chromaY_ : lumaY_;
            const int width = plane > 0 ? chromaWidth : lumaWidth;
            const std::vector<std::int16_t>& rows = rows_[plane];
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
                if (t.count == 1)
                    narrow(r0, out, width);
                else
                    blend(r0, r0 + width, t.count > 2 ? r0 + 2 * width : r0 + width, t, out, width);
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
    // Rows apart from the output, in blocks of a fixed length: the compiler then works on
    // many samples at once even where it does not unroll loops of unknown length.
    static constexpr int kBlock = 16;
    static void narrow(const std::int16_t* __restrict in, std::uint8_t* __restrict out, int width) {
        int x = 0;
        for (; x + kBlock <= width; x += kBlock)
            for (int k = 0; k < kBlock; ++k) out[x + k] = static_cast<std::uint8_t>((in[x + k] + 32) >> 6);
        for (; x < width; ++x) out[x] = static_cast<std::uint8_t>((in[x] + 32) >> 6);
    }
    static void blend(const std::int16_t* __restrict r0, const std::int16_t* __restrict r1,
                      const std::int16_t* __restrict r2, const Tap& t, std::uint8_t* __restrict out,
                      int width) {
        const std::int32_t w0 = t.weight[0], w1 = t.weight[1], w2 = t.count > 2 ? t.weight[2] : 0;
        int x = 0;
        for (; x + kBlock <= width; x += kBlock)
            for (int k = 0; k < kBlock; ++k)
                out[x + k] = static_cast<std::uint8_t>(
                    (w0 * r0[x + k] + w1 * r1[x + k] + w2 * r2[x + k] + (1 << 19)) >> 20);
        for (; x < width; ++x)
            out[x] = static_cast<std::uint8_t>((w0 * r0[x] + w1 * r1[x] + w2 * r2[x] + (1 << 19)) >> 20);
    }

    // The across taps by kind: each output sample's first source sample, the mask that keeps
    // as many colours of the look-up key as it has taps, and where its weights' table starts.
    struct Across {
        std::vector<int> first;
        std::vector<unsigned> mask, table;
        std::vector<Tap> kinds;  // the distinct weights, first = 0
    };
    static Across across(const std::vector<Tap>& taps) {
        Across a;
        unsigned start = 0;
        std::vector<unsigned> starts;
        for (const Tap& t : taps) {
            Tap kind = t;
            kind.first = 0;
            auto it = std::find(a.kinds.begin(), a.kinds.end(), kind);
            if (it == a.kinds.end()) {
                a.kinds.push_back(kind);
                starts.push_back(start);
                start += 1u << (4 * kind.count);
                it = a.kinds.end() - 1;
            }
            a.first.push_back(t.first);
            a.mask.push_back((1u << (4 * t.count)) - 1);
            a.table.push_back(starts[static_cast<std::size_t>(it - a.kinds.begin())]);
        }
        return a;
    }

    void setPalette(const std::array<std::uint32_t, 16>& palette) {
        palette_ = palette;
        havePalette_ = true;
        std::array<std::array<std::int32_t, 16>, 3> colour{};
        for (int i = 0; i < 16; ++i) {
            const auto c = ycbcr(palette[static_cast<std::size_t>(i)]);
            for (int p = 0; p < 3; ++p) colour[p][static_cast<std::size_t>(i)] = c[p];
        }
        // Every combination of colours under each kind of tap, weighed once; Cb and Cr
        // together, as their samples share their taps.
        auto weigh = [&](const Tap& kind, unsigned key, int p) {
            std::int32_t sum = 1 << 13;
            for (int k = 0; k < kind.count; ++k) sum += kind.weight[k] * colour[p][(key >> (4 * k)) & 0x0F];
            return static_cast<std::uint16_t>(sum >> 14);
        };
        lumaTable_.clear();
        for (const Tap& kind : across_[0].kinds)
            for (unsigned key = 0; key < 1u << (4 * kind.count); ++key)
                lumaTable_.push_back(static_cast<std::int16_t>(weigh(kind, key, 0)));
        chromaTable_.clear();
        for (const Tap& kind : across_[1].kinds)
            for (unsigned key = 0; key < 1u << (4 * kind.count); ++key)
                chromaTable_.push_back(weigh(kind, key, 1) | static_cast<std::uint32_t>(weigh(kind, key, 2))
                                                                 << 16);
    }

    int srcWidth_, srcHeight_;
    std::vector<Tap> lumaY_, chromaY_;
    std::array<Across, 2> across_;                 // luma, chroma
    std::vector<std::vector<std::int16_t>> rows_;  // each plane's source rows widened
    std::vector<std::uint8_t> padded_;             // a source row and two more to read past its end
    std::vector<std::int16_t> lumaTable_;
    std::vector<std::uint32_t> chromaTable_;
    std::vector<std::uint16_t> keys_;  // each source pixel with the two after it
    std::vector<std::uint8_t> last_;   // the source rows last widened
    bool rowsValid_ = false;
    std::array<std::uint32_t, 16> palette_{};
    bool havePalette_ = false;
};

}  // namespace meghivo::host
