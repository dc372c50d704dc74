// VGA-compatible adapter in the 640x200 sixteen-colour planar mode: four 64 KiB planes
// behind the sequencer map mask and the graphics read map select, the attribute palette,
// the colour DAC and input status 1 with its retrace bit.
#pragma once

#include <array>
#include <cstdint>

#include "machine/io_bus.h"

namespace meghivo::machine {

// Source of the vertical retrace: a virtual clock headless, the wall clock in a window.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    // Called on every read of input status 1; returns whether the beam is in vertical retrace.
    virtual bool inVerticalRetrace() = 0;
};

class Vga final : public PortDevice {
public:
    static constexpr std::uint32_t kPlaneBytes = 0x10000;
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 200;
    static constexpr std::uint16_t kSequencerIndex = 0x3C4;
    static constexpr std::uint16_t kSequencerData = 0x3C5;
    static constexpr std::uint16_t kDacWriteIndex = 0x3C8;
    static constexpr std::uint16_t kDacData = 0x3C9;
    static constexpr std::uint16_t kGraphicsIndex = 0x3CE;
    static constexpr std::uint16_t kGraphicsData = 0x3CF;
    static constexpr std::uint16_t kInputStatus1 = 0x3DA;
    static constexpr std::uint8_t kStatusDisplayDisabled = 0x01;
    static constexpr std::uint8_t kStatusVerticalRetrace = 0x08;
    static constexpr std::uint8_t kSequencerMapMask = 2;
    static constexpr std::uint8_t kGraphicsReadMap = 4;
    static constexpr std::uint8_t kModeText80x25 = 0x03;
    static constexpr std::uint8_t kMode640x200x16 = 0x0E;

    void attach(IoBus& bus);
    void setFrameClock(FrameClock* clock) { frameClock_ = clock; }

    std::uint8_t readByte(std::uint16_t port) override;
    void writeByte(std::uint16_t port, std::uint8_t value) override;

    // Video memory at segment 0xA000 in write mode 0 / read mode 0 with the BIOS defaults:
    // a store lands in every plane the map mask enables, a load reads the selected plane.
    void writeMemory(std::uint16_t offset, std::uint8_t value) {
        for (int p = 0; p < 4; ++p) {
            if ((mapMask_ >> p) & 1) planes_[p][offset] = value;
        }
    }
    std::uint8_t readMemory(std::uint16_t offset) const { return planes_[readMap_][offset]; }

    // BIOS-side operations.
    void setMode(std::uint8_t mode);
    std::uint8_t mode() const { return mode_; }
    void setAttributePaletteRegister(std::uint8_t index, std::uint8_t value) {
        attribute_[index & 0x0F] = value & 0x3F;
    }

    // Scan-out side: what a monitor shows.
    const std::array<std::uint8_t, kPlaneBytes>& plane(int p) const { return planes_[p]; }
    std::uint8_t mapMask() const { return mapMask_; }
    std::uint8_t readMap() const { return readMap_; }
    // DAC entry components, 6 bits each.
    std::array<std::uint8_t, 3> dacEntry(int index) const { return dac_[index & 0xFF]; }
    std::uint8_t attribute(int index) const { return attribute_[index & 0x0F]; }
    // Colour index (0..15) of pixel (x, y) from the four planes.
    int pixelIndex(int x, int y) const;
    // The sixteen colours the indices show, 0x00RRGGBB as toRgb gives them.
    std::array<std::uint32_t, 16> colours() const;
    // The visible 640x200 screen's colour indices (0..15), one byte a pixel.
    void toIndices(std::uint8_t* out) const;
    // The visible 640x200 screen as 0x00RRGGBB pixels through the attribute palette and the
    // DAC, 6-bit components widened to 8 bits.
    void toRgb(std::uint32_t* out) const;

private:
    std::array<std::array<std::uint8_t, kPlaneBytes>, 4> planes_{};
    std::uint8_t mapMask_ = 0x0F;
    std::uint8_t readMap_ = 0;
    std::uint8_t sequencerIndex_ = 0;
    std::uint8_t graphicsIndex_ = 0;
    std::uint8_t dacWriteIndex_ = 0;
    std::uint8_t dacComponent_ = 0;
    std::array<std::array<std::uint8_t, 3>, 256> dac_{};
    std::array<std::uint8_t, 16> attribute_{};
    std::uint8_t mode_ = kModeText80x25;
    FrameClock* frameClock_ = nullptr;
};

}  // namespace meghivo::machine
