// GF1 sound chip (the Gravis Ultrasound's synthesiser) behind the port bus.
// STUB: the interface the rest of the machine relies on; the emulation is being written.
#pragma once

#include <cstdint>
#include <span>

#include "machine/io_bus.h"

namespace meghivo::machine {

class Gf1 final : public PortDevice {
public:
    static constexpr std::uint32_t kMemory_bytes = 1u << 20;
    static constexpr std::uint32_t kVoiceSlotRate_hz = 617'400;  // 14 voices -> 44,100 Hz

    explicit Gf1(std::uint16_t basePort) : basePort_(basePort) {}
    // Claims base+0x000..0x00F and base+0x100..0x10F.
    void attach(IoBus& bus) {
        bus.attach(basePort_, basePort_ + 0x0F, *this);
        bus.attach(basePort_ + 0x100, basePort_ + 0x10F, *this);
    }
    std::uint16_t basePort() const { return basePort_; }

    std::uint8_t readByte(std::uint16_t) override { return 0; }
    void writeByte(std::uint16_t, std::uint8_t) override {}

    // Output frames per second at the current active-voice count.
    std::uint32_t outputRate_hz() const { return kVoiceSlotRate_hz / 14; }
    // Renders frames at the chip's own rate into interleaved stereo, saturating.
    void render(std::span<std::int16_t> interleavedStereo) {
        for (auto& s : interleavedStereo) s = 0;
    }

private:
    std::uint16_t basePort_;
};

}  // namespace meghivo::machine
