/*
 * Gives port devices default 16-bit access as two byte accesses, low byte first, and lets the bus
 * claim or release ranges of ports in its per-port device table.
 */
#include "machine/io_bus.h"

namespace meghivo::machine {

std::uint16_t PortDevice::readWord(std::uint16_t port) {
    const std::uint16_t low = readByte(port);
    // The cast wraps port 0xFFFF to port 0 for the high byte.
    const std::uint16_t high = readByte(static_cast<std::uint16_t>(port + 1));
    return static_cast<std::uint16_t>(low | (high << 8));
}

void PortDevice::writeWord(std::uint16_t port, std::uint16_t value) {
    writeByte(port, static_cast<std::uint8_t>(value & 0xFF));
    writeByte(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

IoBus::IoBus() = default;

void IoBus::attach(std::uint16_t first, std::uint16_t last, PortDevice& device) {
    // The 32-bit counter lets last = 0xFFFF end the loop; first > last claims nothing.
    for (std::uint32_t p = first; p <= last; ++p) devices_[p] = &device;
}

void IoBus::detach(std::uint16_t first, std::uint16_t last) {
    for (std::uint32_t p = first; p <= last; ++p) devices_[p] = nullptr;
}

}  // namespace meghivo::machine
