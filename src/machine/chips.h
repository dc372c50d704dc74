// The small motherboard chips: keyboard controller, interrupt controller, interval timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "machine/io_bus.h"

namespace meghivo::machine {

// 8042 keyboard controller: port 0x60 holds the last scan code the keyboard sent (set 1,
// make and break codes); port 0x61 is system control port B, whose bit 7 acknowledges.
class KeyboardController final : public PortDevice {
public:
    static constexpr std::uint16_t kData = 0x60;
    static constexpr std::uint16_t kPortB = 0x61;
    static constexpr std::uint8_t kPortBAcknowledge = 0x80;  // port B bit 7: clear the keyboard latch
    void attach(IoBus& bus);
    std::uint8_t readByte(std::uint16_t port) override;
    void writeByte(std::uint16_t port, std::uint8_t value) override;
    // Keyboard side: a byte arrives from the keyboard.
    void receive(std::uint8_t scanCode) { data_ = scanCode; }
    std::uint32_t acknowledgePulses() const { return acknowledgePulses_; }
    // Reads of the data port so far: a host holds the next key until the program has looked.
    std::uint32_t dataReads() const { return dataReads_; }

private:
    std::uint8_t data_ = 0;
    std::uint32_t dataReads_ = 0;
    std::uint8_t portB_ = 0;
    std::uint32_t acknowledgePulses_ = 0;
};

// 8259 interrupt controller, as far as the program uses it: non-specific end of interrupt.
// The timer interrupt acknowledges on the audio thread, the keyboard on the main one.
class InterruptController final : public PortDevice {
public:
    static constexpr std::uint16_t kCommand = 0x20;
    static constexpr std::uint8_t kEndOfInterrupt = 0x20;  // non-specific EOI
    void attach(IoBus& bus);
    std::uint8_t readByte(std::uint16_t port) override;
    void writeByte(std::uint16_t port, std::uint8_t value) override;
    std::uint32_t endOfInterruptCount() const { return eoiCount_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> eoiCount_{0};
};

// 8253/8254 channel 0, the system timer: its divisor of the 1,193,182 Hz input clock sets
// how often interrupt 8 fires. Programmed through the mode port 0x43 and data port 0x40.
class IntervalTimer final : public PortDevice {
public:
    static constexpr std::uint32_t kInputClock_hz = 1'193'182;
    static constexpr std::uint16_t kChannel0 = 0x40;
    static constexpr std::uint16_t kMode = 0x43;
    // Mode word: channel 0, low then high byte, mode 3 (square wave), binary.
    static constexpr std::uint8_t kChannel0SquareWave = 0x36;
    void attach(IoBus& bus);
    std::uint8_t readByte(std::uint16_t port) override;
    void writeByte(std::uint16_t port, std::uint8_t value) override;
    // Input periods between two interrupts; a programmed 0 means 65536.
    std::uint32_t divisor() const { return divisor_; }
    std::uint8_t controlWord() const { return control_; }

private:
    std::uint32_t divisor_ = 65536;
    std::uint8_t control_ = kChannel0SquareWave;
    std::uint8_t lowByte_ = 0;
    bool expectHigh_ = false;
};

}  // namespace meghivo::machine
