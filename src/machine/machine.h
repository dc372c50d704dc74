// The emulated PC: the port bus with its chips, the interrupt table, and the BIOS, DOS and
// mouse-driver services. A test builds a fresh one; front ends supply the host side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "machine/chips.h"
#include "machine/gf1.h"
#include "machine/interrupts.h"
#include "machine/io_bus.h"
#include "machine/services.h"
#include "machine/vga.h"

namespace meghivo::machine {

struct MachineConfig {
    std::string ownPath;  // our own executable, as DOS reports it
    bool mouseDriverInstalled = true;
    std::optional<std::uint16_t> cardPort = 0x220;  // no value: no sound card
    std::size_t freeMemory_bytes = 560 * 1024;      // conventional memory DOS can hand out
};

class Machine {
public:
    Machine(const MachineConfig& config, Console& console, KeyWait* keyWait = nullptr);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    IoBus bus;
    Vga vga;
    KeyboardController keyboard;
    InterruptController pic;
    IntervalTimer pit;
    InterruptTable vectors;
    std::unique_ptr<Gf1> gf1;  // null without a card
    Bios bios;
    Dos dos;
    MouseDriver mouse;

    // Hardware side of a key: the keyboard sends the byte and raises IRQ 1.
    void keyboardSends(std::uint8_t scanCode) {
        keyboard.receive(scanCode);
        vectors.raise(InterruptTable::kKeyboard);
    }
};

}  // namespace meghivo::machine
