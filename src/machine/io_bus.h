// The emulated PC's I/O port space: 8- and 16-bit in/out dispatched to the device
// that claims the port, with an optional observer so tests can record the traffic.
#pragma once

#include <array>
#include <cstdint>

namespace meghivo::machine {

// A chip behind the port bus. Ports are absolute; a device may claim many.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t readByte(std::uint16_t port) = 0;
    virtual void writeByte(std::uint16_t port, std::uint8_t value) = 0;
    // Word access as the ISA bus does it by default: low byte at port, high byte at port + 1.
    virtual std::uint16_t readWord(std::uint16_t port);
    virtual void writeWord(std::uint16_t port, std::uint16_t value);
};

enum class Direction : std::uint8_t { In, Out };

struct PortAccess {
    Direction direction;
    std::uint8_t widthBits;  // 8 or 16
    std::uint16_t port;
    std::uint16_t value;
    bool operator==(const PortAccess&) const = default;
};

class BusObserver {
public:
    virtual ~BusObserver() = default;
    virtual void onAccess(const PortAccess& access) = 0;
};

class IoBus {
public:
    IoBus();
    // Claims ports first..last (inclusive) for the device; a later claim wins.
    void attach(std::uint16_t first, std::uint16_t last, PortDevice& device);
    void detach(std::uint16_t first, std::uint16_t last);

    // Inline: the timer's handler and the sample upload go through here thousands of times a
    // second. An unclaimed port floats high, as on the ISA bus.
    std::uint8_t in8(std::uint16_t port) {
        PortDevice* const device = devices_[port];
        const std::uint8_t v = device != nullptr ? device->readByte(port) : 0xFF;
        notify(Direction::In, 8, port, v);
        return v;
    }
    void out8(std::uint16_t port, std::uint8_t value) {
        if (PortDevice* const device = devices_[port]) device->writeByte(port, value);
        notify(Direction::Out, 8, port, value);
    }
    std::uint16_t in16(std::uint16_t port) {
        PortDevice* const device = devices_[port];
        const std::uint16_t v = device != nullptr ? device->readWord(port) : 0xFFFF;
        notify(Direction::In, 16, port, v);
        return v;
    }
    void out16(std::uint16_t port, std::uint16_t value) {
        if (PortDevice* const device = devices_[port]) device->writeWord(port, value);
        notify(Direction::Out, 16, port, value);
    }

    // Not thread-safe against concurrent accesses: install before the program runs.
    void setObserver(BusObserver* observer) { observer_ = observer; }

private:
    void notify(Direction d, std::uint8_t width, std::uint16_t port, std::uint16_t value) {
        if (observer_ != nullptr) [[unlikely]]
            observer_->onAccess({d, width, port, value});
    }
    std::array<PortDevice*, 0x10000> devices_{};
    BusObserver* observer_ = nullptr;
};

}  // namespace meghivo::machine
