#include "machine/vga.h"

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
    case kSequencerData: return sequencerIndex_ == 2 ? mapMask_ : 0;
    case kGraphicsIndex: return graphicsIndex_;
    case kGraphicsData: return graphicsIndex_ == 4 ? readMap_ : 0;
    case kInputStatus1: {
        const bool retrace = frameClock_ != nullptr && frameClock_->inVerticalRetrace();
        // Display-enable (bit 0) is also inactive during vertical retrace.
        return retrace ? 0x09 : 0x00;
    }
    default: return 0xFF;
    }
}

void Vga::writeByte(std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case kSequencerIndex: sequencerIndex_ = value; break;
    case kSequencerData:
        if (sequencerIndex_ == 2) mapMask_ = value & 0x0F;
        break;
    case kGraphicsIndex: graphicsIndex_ = value; break;
    case kGraphicsData:
        if (graphicsIndex_ == 4) readMap_ = value & 0x03;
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

void Vga::toRgb(std::uint32_t* out) const {
    std::array<std::uint32_t, 16> colour{};
    for (int i = 0; i < 16; ++i) {
        const auto& e = dac_[attribute_[i]];
        auto widen = [](std::uint32_t c) { return (c << 2) | (c >> 4); };
        colour[i] = (widen(e[0]) << 16) | (widen(e[1]) << 8) | widen(e[2]);
    }
    for (int offset = 0; offset < kWidth / 8 * kHeight; ++offset) {
        const std::uint32_t b0 = planes_[0][offset], b1 = planes_[1][offset];
        const std::uint32_t b2 = planes_[2][offset], b3 = planes_[3][offset];
        for (int bit = 7; bit >= 0; --bit) {
            const int index = static_cast<int>(((b0 >> bit) & 1) | (((b1 >> bit) & 1) << 1) |
                                               (((b2 >> bit) & 1) << 2) | (((b3 >> bit) & 1) << 3));
            *out++ = colour[index];
        }
    }
}

}  // namespace meghivo::machine
