#include "machine/vga.h"

#include <cstring>

namespace meghivo::machine {

void Vga::attach(IoBus& bus) {
    bus.attach(kSequencerIndex, kSequencerData, *this);
    bus.attach(kDacWriteIndex, kDacData, *this);
    bus.attach(kGraphicsIndex, kGraphicsData, *this);
    bus.attach(kInputStatus1, kInputStatus1, *this);
}

std::uint8_t Vga::readByte(std::uint16_t port) {
    switch (port) {
    case kSequencerIndex: return sequencerIndex_;
    case kSequencerData: return sequencerIndex_ == kSequencerMapMask ? mapMask_ : 0;
    case kGraphicsIndex: return graphicsIndex_;
    case kGraphicsData: return graphicsIndex_ == kGraphicsReadMap ? readMap_ : 0;
    case kInputStatus1: {
        const bool retrace = frameClock_ != nullptr && frameClock_->inVerticalRetrace();
        // Display-enable (bit 0) is also inactive during vertical retrace.
        return retrace ? kStatusVerticalRetrace | kStatusDisplayDisabled : 0x00;
    }
    default: return 0xFF;
    }
}

void Vga::writeByte(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case kSequencerIndex: sequencerIndex_ = value; break;
    case kSequencerData:
        if (sequencerIndex_ == kSequencerMapMask) mapMask_ = value & 0x0F;
        break;
    case kGraphicsIndex: graphicsIndex_ = value; break;
    case kGraphicsData:
        if (graphicsIndex_ == kGraphicsReadMap) readMap_ = value & 0x03;
        break;
    case kDacWriteIndex:
        dacWriteIndex_ = value;
        dacComponent_ = 0;
        break;
    case kDacData:
        dac_[dacWriteIndex_][dacComponent_] = value & 0x3F;
        if (++dacComponent_ == 3) {
            dacComponent_ = 0;
            ++dacWriteIndex_;
        }
        break;
    default: break;
    }
}

void Vga::setMode(std::uint8_t mode) {
    // A mode set clears video memory and reloads the default attribute palette.
    mode_ = mode;
    for (auto& p : planes_) p.fill(0);
    for (int i = 0; i < 16; ++i) attribute_[i] = static_cast<std::uint8_t>(i);
    mapMask_ = 0x0F;
    readMap_ = 0;
}

int Vga::pixelIndex(int x, int y) const {
    const std::uint32_t offset = static_cast<std::uint32_t>(y) * 80 + static_cast<std::uint32_t>(x) / 8;
    const int bit = 7 - (x % 8);
    int index = 0;
    for (int p = 0; p < 4; ++p) index |= ((planes_[p][offset] >> bit) & 1) << p;
    return index;
}

namespace {

// A plane byte spread to one bit per pixel byte, leftmost pixel in the lowest byte: the four
// planes then combine into eight colour indices with three shifts and ORs.
constexpr auto kSpread = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned bit = 0; bit < 8; ++bit)
            t[b] |= static_cast<std::uint64_t>((b >> (7 - bit)) & 1) << (8 * bit);
    }
    return t;
}();

// The eight pixels of one byte offset in the planes, leftmost in the lowest byte.
std::uint64_t eightIndices(const std::array<std::array<std::uint8_t, Vga::kPlaneBytes>, 4>& planes,
                           int offset) {
    return kSpread[planes[0][offset]] | (kSpread[planes[1][offset]] << 1) |
           (kSpread[planes[2][offset]] << 2) | (kSpread[planes[3][offset]] << 3);
}

}  // namespace

std::array<std::uint32_t, 16> Vga::colours() const {
    std::array<std::uint32_t, 16> colour{};
    for (int i = 0; i < 16; ++i) {
        const auto& e = dac_[attribute_[i]];
        auto widen = [](std::uint32_t c) { return (c << 2) | (c >> 4); };
        colour[i] = (widen(e[0]) << 16) | (widen(e[1]) << 8) | widen(e[2]);
    }
    return colour;
}

void Vga::toIndices(std::uint8_t* out) const {
    for (int offset = 0; offset < kWidth / 8 * kHeight; ++offset) {
        const std::uint64_t indices = eightIndices(planes_, offset);
        for (int i = 0; i < 8; ++i) *out++ = static_cast<std::uint8_t>(indices >> (8 * i));
    }
}

void Vga::toRgb(std::uint32_t* out) const {
    const std::array<std::uint32_t, 16> colour = colours();
    // Two neighbouring pixels at once: index pair (left | right << 4) to both colours.
    std::array<std::array<std::uint32_t, 2>, 256> pair{};
    for (unsigned k = 0; k < 256; ++k) pair[k] = {colour[k & 0x0F], colour[k >> 4]};
    for (int offset = 0; offset < kWidth / 8 * kHeight; ++offset) {
        const std::uint64_t indices = eightIndices(planes_, offset);
        const std::uint64_t pairs = indices | (indices >> 4);  // bytes 0, 2, 4, 6 hold the pairs
        for (int p = 0; p < 4; ++p) {
            std::memcpy(out, pair[(pairs >> (16 * p)) & 0xFF].data(), 8);
            out += 2;
        }
    }
}

}  // namespace meghivo::machine
