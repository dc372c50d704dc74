#include "machine/io_bus.h"

namespace meghivo::machine {

std::uint16_t PortDevice::readWord(std::uint16_t port) {
    const std::uint16_t low = readByte(port);
    const std::uint16_t high = readByte(static_cast<std::uint16_t>(port + 1));
    return static_cast<std::uint16_t>(low | (high << 8));
}

void PortDevice::writeWord(std::uint16_t port, std::uint16_t value) {
    writeByte(port, static_cast<std::uint8_t>(value & 0xFF));
    writeByte(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

IoBus::IoBus() = default;

void IoBus::attach(std::uint16_t first, std::uint16_t last, PortDevice& device) {
    for (std::uint32_t p = first; p <= last; ++p) devices_[p] = &device;
}

void IoBus::detach(std::uint16_t first, std::uint16_t last) {
    for (std::uint32_t p = first; p <= last; ++p) devices_[p] = nullptr;
}

std::uint8_t IoBus::in8(std::uint16_t port) {
    // An unclaimed port floats high, as on the ISA bus.
    const std::uint8_t v = devices_[port] != nullptr ? devices_[port]->readByte(port) : 0xFF;
    notify(Direction::In, 8, port, v);
    return v;
}

void IoBus::out8(std::uint16_t port, std::uint8_t value) {
    if (devices_[port] != nullptr) devices_[port]->writeByte(port, value);
    notify(Direction::Out, 8, port, value);
}

std::uint16_t IoBus::in16(std::uint16_t port) {
    const std::uint16_t v = devices_[port] != nullptr ? devices_[port]->readWord(port) : 0xFFFF;
    notify(Direction::In, 16, port, v);
    return v;
}

void IoBus::out16(std::uint16_t port, std::uint16_t value) {
    if (devices_[port] != nullptr) devices_[port]->writeWord(port, value);
    notify(Direction::Out, 16, port, value);
}

}  // namespace meghivo::machine
