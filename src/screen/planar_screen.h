// The planar screen as the program reaches it: video memory at segment 0xA000 through the
// sequencer map mask and the graphics read map select.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"
#include "machine/vga.h"

namespace meghivo::screen {

inline constexpr std::uint16_t kBytesPerRow = 80;
inline constexpr std::uint16_t kVisibleBytes = 16000;

class PlanarScreen {
public:
    PlanarScreen(machine::IoBus& bus, machine::Vga& vga) : bus_(bus), vga_(vga) {}

    // Sequencer register 2: a store lands in every plane whose bit is set.
    void setMapMask(std::uint8_t planes) {
        bus_.out8(machine::Vga::kSequencerIndex, 2);
        bus_.out8(machine::Vga::kSequencerData, planes);
    }
    // Graphics controller register 4: a load reads this plane.
    void setReadMap(std::uint8_t plane) {
        bus_.out8(machine::Vga::kGraphicsIndex, 4);
        bus_.out8(machine::Vga::kGraphicsData, plane);
    }
    void store(std::uint16_t offset, std::uint8_t value) { vga_.writeMemory(offset, value); }
    std::uint8_t load(std::uint16_t offset) const { return vga_.readMemory(offset); }

    machine::IoBus& bus() { return bus_; }

private:
    machine::IoBus& bus_;
    machine::Vga& vga_;
};

}  // namespace meghivo::screen
