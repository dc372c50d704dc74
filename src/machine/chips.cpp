#include "machine/chips.h"

namespace meghivo::machine {

void KeyboardController::attach(IoBus& bus) {
    bus.attach(kData, kData, *this);
    bus.attach(kPortB, kPortB, *this);
}

std::uint8_t KeyboardController::readByte(std::uint16_t port) {
    if (port != kData) return portB_;
    ++dataReads_;
    return data_;
}

void KeyboardController::writeByte(std::uint16_t port, std::uint8_t value) {
    if (port != kPortB) return;
    // Bit 7 rising then falling clears the keyboard latch: count the completed pulses.
    if ((portB_ & kPortBAcknowledge) != 0 && (value & kPortBAcknowledge) == 0) ++acknowledgePulses_;
    portB_ = value;
}

void InterruptController::attach(IoBus& bus) { bus.attach(kCommand, kCommand + 1, *this); }

std::uint8_t InterruptController::readByte(std::uint16_t) { return 0; }

void InterruptController::writeByte(std::uint16_t port, std::uint8_t value) {
    if (port == kCommand && value == kEndOfInterrupt) eoiCount_.fetch_add(1, std::memory_order_relaxed);
}

void IntervalTimer::attach(IoBus& bus) {
    bus.attach(kChannel0, kChannel0, *this);
    bus.attach(kMode, kMode, *this);
}

std::uint8_t IntervalTimer::readByte(std::uint16_t) { return 0; }

void IntervalTimer::writeByte(std::uint16_t port, std::uint8_t value) {
    if (port == kMode) {
        if ((value >> 6) == 0) {  // channel 0; other channels are not wired here
            control_ = value;
            expectHigh_ = false;
        }
        return;
    }
    // Access mode 3 (low byte then high byte) is the only one the program uses.
    if (!expectHigh_) {
        lowByte_ = value;
        expectHigh_ = true;
    } else {
        const std::uint32_t d = lowByte_ | (static_cast<std::uint32_t>(value) << 8);
        divisor_ = d == 0 ? 65536 : d;
        expectHigh_ = false;
    }
}

}  // namespace meghivo::machine
