// The sound card as the program drives it: the register protocol through the base port,
// detection at the six candidate ports, and the set-up with its frequency table.
// (Interface agreed between the card and the player; implementation in ultrasound.cpp.)
#pragma once

#include <array>
#include <cstdint>

#include "machine/io_bus.h"

namespace meghivo::card {

// The card's register map, as the program uses it: voice registers are written at their
// number and read back at number + 0x80 (0x41 and 0x49 are read at their own number, which
// clears a pending interrupt); the control values are those the program writes.
inline constexpr std::uint8_t kRegVoiceControl = 0x00;
inline constexpr std::uint8_t kRegFrequency = 0x01;
inline constexpr std::uint8_t kRegLoopStartHigh = 0x02;
inline constexpr std::uint8_t kRegLoopEndHigh = 0x04;
inline constexpr std::uint8_t kRegRampRate = 0x06;
inline constexpr std::uint8_t kRegRampStart = 0x07;
inline constexpr std::uint8_t kRegRampEnd = 0x08;
inline constexpr std::uint8_t kRegCurrentVolume = 0x09;
inline constexpr std::uint8_t kRegPositionHigh = 0x0A;
inline constexpr std::uint8_t kRegPan = 0x0C;
inline constexpr std::uint8_t kRegRampControl = 0x0D;
inline constexpr std::uint8_t kRegActiveVoices = 0x0E;
inline constexpr std::uint8_t kRegDmaControl = 0x41;
inline constexpr std::uint8_t kRegDramLow = 0x43;
inline constexpr std::uint8_t kRegDramHigh = 0x44;
inline constexpr std::uint8_t kRegTimerControl = 0x45;
inline constexpr std::uint8_t kRegSamplingControl = 0x49;
inline constexpr std::uint8_t kRegReset = 0x4C;
inline constexpr std::uint8_t kReadPositionHigh = 0x8A;
inline constexpr std::uint8_t kReadPositionLow = 0x8B;
inline constexpr std::uint8_t kReadInterruptSource = 0x8F;
inline constexpr std::uint8_t kVoiceStop = 3;  // voice control: stopped and stop
inline constexpr std::uint8_t kRampStop = 3;   // ramp control: stopped and stop
inline constexpr std::uint8_t kRampUp = 0x00;
inline constexpr std::uint8_t kRampDown = 0x40;
inline constexpr std::uint8_t kMixLineOutOn = 1;  // mix control: line out on, line in off
inline constexpr std::uint8_t kMixAllOff = 3;
inline constexpr std::uint8_t kResetHold = 0;            // reset: the chip held in reset
inline constexpr std::uint8_t kResetRun = 1;             // reset: running
inline constexpr std::uint8_t kResetRunDacIrq = 7;       // reset: running, DAC and interrupts on
inline constexpr std::uint8_t kActiveVoicesHigh = 0xC0;  // active voices: bits 7 and 6 always set
inline constexpr std::uint8_t kRampRateFastest = 0x3F;   // ramp rate: the largest step, every frame

// Period 0..908 -> frequency control word; periods below 108 give 0.
using FrequencyTable = std::array<std::uint16_t, 909>;
// Volume step 0..63 -> card volume word (4-bit exponent, 8-bit mantissa, low nibble 0).
using VolumeTable = std::array<std::uint16_t, 64>;
extern const VolumeTable kVolumeTable;

inline constexpr std::uint16_t kLowestPeriod = 108;
inline constexpr std::uint16_t kHighestPeriod = 908;
inline constexpr std::uint8_t kActiveVoices = 20;

// The frequency control word for a period: 0 below 108, rounded to nearest otherwise.
std::uint16_t frequencyWord(std::uint16_t period);
FrequencyTable makeFrequencyTable();

class Ultrasound {
public:
    static constexpr std::uint16_t kMixControl = 0x000;
    static constexpr std::uint16_t kInterruptStatus = 0x006;
    static constexpr std::uint16_t kVoiceSelect = 0x102;
    static constexpr std::uint16_t kRegisterSelect = 0x103;
    static constexpr std::uint16_t kDataLow = 0x104;   // 16-bit data
    static constexpr std::uint16_t kDataHigh = 0x105;  // 8-bit data
    static constexpr std::uint16_t kDramData = 0x107;

    explicit Ultrasound(machine::IoBus& bus) : bus_(bus) {}

    // Detection and set-up.
    bool probeCard();
    bool testPort();
    void initCard();
    std::uint16_t basePort() const { return basePort_; }
    void setBasePort(std::uint16_t port) { basePort_ = port; }
    const FrequencyTable& frequencyTable() const { return frequencyTable_; }
    // Like the table, but a period beyond its end still gets its (lower) frequency word.
    std::uint16_t frequencyOf(std::uint16_t period) const;

    // Register protocol. Inline: the player's tick and the sample upload, a byte at a time,
    // come through here.
    void selectVoice(std::uint8_t voice) { out8(kVoiceSelect, voice); }
    // Select, then word to +0x104.
    void writeRegister16(std::uint8_t reg, std::uint16_t value) {
        out8(kRegisterSelect, reg);
        bus_.out16(port(kDataLow), value);
    }
    // Select, then byte to +0x105.
    void writeRegister8(std::uint8_t reg, std::uint8_t value) {
        out8(kRegisterSelect, reg);
        out8(kDataHigh, value);
    }
    // Select, then word from +0x104.
    std::uint16_t readRegister16(std::uint8_t reg) {
        out8(kRegisterSelect, reg);
        return bus_.in16(port(kDataLow));
    }
    // Select, then byte from +0x105.
    std::uint8_t readRegister8(std::uint8_t reg) {
        out8(kRegisterSelect, reg);
        return bus_.in8(port(kDataHigh));
    }
    // A 20-bit sample-memory address into a high/low register pair (high register first).
    void setVoiceAddress(std::uint8_t highRegister, std::uint32_t address);
    void pokeCardMemory(std::uint32_t address, std::uint8_t value) {
        setCardMemoryAddress(address);
        out8(kDramData, value);
    }
    std::uint8_t peekCardMemory(std::uint32_t address) {
        setCardMemoryAddress(address);
        return bus_.in8(port(kDramData));
    }
    // Six reads of the base port: the settle delay.
    void cardDelay();
    void writeMixControl(std::uint8_t value) { out8(kMixControl, value); }

private:
    std::uint16_t port(std::uint16_t offset) const { return static_cast<std::uint16_t>(basePort_ + offset); }
    void out8(std::uint16_t offset, std::uint8_t value) { bus_.out8(port(offset), value); }
    void setCardMemoryAddress(std::uint32_t address) {
        writeRegister16(kRegDramLow, static_cast<std::uint16_t>(address & 0xFFFF));
        writeRegister8(kRegDramHigh, static_cast<std::uint8_t>((address >> 16) & 0x0F));
    }

    machine::IoBus& bus_;
    std::uint16_t basePort_ = 0;
    FrequencyTable frequencyTable_{};
};

}  // namespace meghivo::card
