// A GF1 on its own port bus, driven through the ports the way the program drives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/gf1.h"
#include "machine/io_bus.h"

namespace meghivo::test {

// Owns a port bus and a chip decoded at base 0x220, and every helper reaches the chip only through
// bus ports. The chip is attached in the constructor body, after both members exist.
class ChipOnBus {
public:
    static constexpr std::uint16_t kBase = 0x220;

    machine::IoBus bus;
    machine::Gf1 chip;

    explicit ChipOnBus(machine::Gf1::Fetch fetch = machine::Gf1::Fetch::Fastest) : chip(kBase, fetch) {
        chip.attach(bus);
    }

    // Each register access first writes the voice to kBase + 0x102 and the register to kBase +
    // 0x103, so no helper relies on an earlier selection.
    void select(std::uint8_t voice, std::uint8_t reg) {
        bus.out8(kBase + 0x102, voice);
        bus.out8(kBase + 0x103, reg);
    }
    void write16(std::uint8_t voice, std::uint8_t reg, std::uint16_t value) {
        select(voice, reg);
        bus.out16(kBase + 0x104, value);
    }
    void write8(std::uint8_t voice, std::uint8_t reg, std::uint8_t value) {
        select(voice, reg);
        bus.out8(kBase + 0x105, value);
    }
    std::uint16_t read16(std::uint8_t voice, std::uint8_t reg) {
        select(voice, reg);
        return bus.in16(kBase + 0x104);
    }
    std::uint8_t read8(std::uint8_t voice, std::uint8_t reg) {
        select(voice, reg);
        return bus.in8(kBase + 0x105);
    }
    // Bits 7 and up go to highReg, and the low seven bits go to the top of highReg + 1, whose nine
    // fraction bits are written as zero. For example, 0x40C8 becomes 0x81 and 0x9000.
    void setAddress(std::uint8_t voice, std::uint8_t highReg, std::uint32_t address) {
        write16(voice, highReg, static_cast<std::uint16_t>(address >> 7));
        write16(voice, highReg + 1, static_cast<std::uint16_t>((address & 0x7F) << 9));
    }
    // The full memory address is set on every call: low 16 bits through register 0x43 and the rest
    // through 0x44. The byte then moves through kBase + 0x107.
    void poke(std::uint32_t address, std::uint8_t value) {
        write16(0, 0x43, static_cast<std::uint16_t>(address & 0xFFFF));
        write8(0, 0x44, static_cast<std::uint8_t>(address >> 16));
        bus.out8(kBase + 0x107, value);
    }
    std::uint8_t peek(std::uint32_t address) {
        write16(0, 0x43, static_cast<std::uint16_t>(address & 0xFFFF));
        write8(0, 0x44, static_cast<std::uint8_t>(address >> 16));
        return bus.in8(kBase + 0x107);
    }
    void pokeBytes(std::uint32_t address, const std::vector<std::int8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            poke(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(bytes[i]));
    }
    // The set-up the program makes: reset, 20 voices, all stopped, running with output on.
    void initialise() {
        write8(0, 0x4C, 0);
        write8(0, 0x4C, 1);
        // 0xD3 gives 20 active voices. Writing 3 to each voice's mode and ramp control registers
        // stops it, as play does.
        write8(0, 0x0E, 0xD3);
        for (int v = 31; v >= 0; --v) {
            write8(static_cast<std::uint8_t>(v), 0x00, 3);
            write8(static_cast<std::uint8_t>(v), 0x0D, 3);
        }
        write8(0, 0x4C, 7);
        bus.out8(kBase, 1);
    }
    struct Note {
        std::uint32_t start = 0;
        std::uint32_t loopStart = 0;
        std::uint32_t end = 0;
        // With these defaults, one sample is stepped per frame, the voice plays at full gain, and
        // it sounds equally in both channels.
        std::uint16_t frequency = 1024;
        std::uint16_t volume = 0xFFF0;
        std::uint8_t pan = 7;
        std::uint8_t mode = 8;  // looping
    };
    // The voice and its ramp are stopped while the note is written. The mode goes last, so the
    // voice starts only once every other register holds the new values.
    void play(std::uint8_t voice, const Note& n) {
        write8(voice, 0x00, 3);
        setAddress(voice, 0x0A, n.start);
        setAddress(voice, 0x02, n.loopStart);
        setAddress(voice, 0x04, n.end);
        write16(voice, 0x01, n.frequency);
        write8(voice, 0x0D, 3);
        write16(voice, 0x09, n.volume);
        write8(voice, 0x0C, n.pan);
        write8(voice, 0x00, n.mode);
    }
    // render fills the whole vector, left sample first in each frame.
    std::vector<std::int16_t> run(std::size_t frames) {
        std::vector<std::int16_t> out(2 * frames);
        chip.render(out);
        return out;
    }
    // Current position as (address, 9-bit fraction), from the 0x8A/0x8B read-back.
    std::pair<std::uint32_t, std::uint32_t> position(std::uint8_t voice) {
        // Read-back registers are the write numbers with bit 7 set. This call leaves the voice's
        // 0x8B selected.
        const std::uint32_t high = read16(voice, 0x8A);
        const std::uint32_t low = read16(voice, 0x8B);
        // For example, 0x0081 and 0x9000 give address 0x40C8 with fraction 0.
        return {((high & 0x1FFF) << 7) | (low >> 9), low & 0x1FF};
    }
};

}  // namespace meghivo::test
