#include "shell/input.h"

#include "machine/chips.h"

namespace meghivo::shell {

GadgetChoice gadgetAt(std::uint16_t column, std::uint16_t row) {
    const std::uint16_t third = column < kMiddleGadgetColumn ? 0 : column < kRightGadgetColumn ? 1 : 2;
    const bool lower = row >= kLowerGadgetRow;
    // Upper row: topics 0, 2, 4; lower row: topics 1, 3 and the language switch.
    if (lower && third == 2) return {true, 0};
    return {false, static_cast<std::uint16_t>(third * 2 + (lower ? 1 : 0))};
}

void KeyboardInterrupt::interrupt() {
    using machine::KeyboardController;
    bus_.in8(KeyboardController::
                 kData);  // takes the byte from the controller; the frame loop reads the port later
    const std::uint8_t portB = bus_.in8(KeyboardController::kPortB);
    bus_.out8(KeyboardController::kPortB,
              static_cast<std::uint8_t>(portB | KeyboardController::kPortBAcknowledge));
    bus_.out8(KeyboardController::kPortB, portB);
    bus_.out8(machine::InterruptController::kCommand, machine::InterruptController::kEndOfInterrupt);
}

}  // namespace meghivo::shell
