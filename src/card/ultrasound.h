// The sound card as the program drives it: the register protocol through the base port,
// detection at the six candidate ports, and the set-up with its frequency table.
// (Interface agreed between the card and the player; implementation in ultrasound.cpp.)
#pragma once

#include <array>
#include <cstdint>

#include "machine/io_bus.h"

namespace meghivo::card {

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

    // Register protocol.
    void selectVoice(std::uint8_t voice);
    void writeRegister16(std::uint8_t reg, std::uint16_t value);  // select, then word to +0x104
    void writeRegister8(std::uint8_t reg, std::uint8_t value);    // select, then byte to +0x105
    std::uint16_t readRegister16(std::uint8_t reg);               // select, then word from +0x104
    std::uint8_t readRegister8(std::uint8_t reg);                 // select, then byte from +0x105
    // A 20-bit sample-memory address into a high/low register pair (high register first).
    void setVoiceAddress(std::uint8_t highRegister, std::uint32_t address);
    void pokeCardMemory(std::uint32_t address, std::uint8_t value);
    std::uint8_t peekCardMemory(std::uint32_t address);
    // Six reads of the base port: the settle delay.
    void cardDelay();
    void writeMixControl(std::uint8_t value);

private:
    machine::IoBus& bus_;
    std::uint16_t basePort_ = 0;
    FrequencyTable frequencyTable_{};
};

}  // namespace meghivo::card
