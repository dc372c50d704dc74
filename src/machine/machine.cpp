#include "machine/machine.h"

namespace meghivo::machine {

namespace {
// The BIOS keyboard handler: takes the byte and acknowledges; the program replaces it.
class BiosKeyboardHandler final : public InterruptHandler {
public:
    void interrupt() override {}
};
}  // namespace

Machine::Machine(const MachineConfig& config, Console& console, KeyWait* keyWait)
    : bios(vga, keyWait), dos(vectors, console, config.ownPath, config.freeMemory_bytes) {
    vga.attach(bus);
    keyboard.attach(bus);
    pic.attach(bus);
    pit.attach(bus);
    if (config.cardPort) {
        gf1 = std::make_unique<Gf1>(*config.cardPort);
        gf1->attach(bus);
    }
    // Without a driver interrupt 0x33 points at an IRET, which is how programs tell.
    if (config.mouseDriverInstalled) vectors.setVector(InterruptTable::kMouse, &mouse);
}

}  // namespace meghivo::machine
