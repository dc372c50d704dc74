// Mouse and keyboard input: drag scrolling, the six gadgets, cursor keys, the exit request.
#pragma once

#include <cstdint>

#include "machine/interrupts.h"
#include "machine/io_bus.h"
#include "machine/services.h"
#include "screen/text_window.h"

namespace meghivo::shell {

struct InputState {
    std::uint16_t buttons = 0;
    std::uint16_t previousButtons = 0;
    std::uint16_t mouseX = 0;
    std::uint16_t previousMouseX = 0;
    std::uint16_t mouseY = 0;
    std::uint16_t previousMouseY = 0;
    std::uint8_t dragging = 0;
    std::uint16_t dragStartX = 0;
    std::uint16_t dragStartY = 0;
};

// Scan codes (set 1, make codes) the frame loop acts on.
inline constexpr std::uint8_t kScanEsc = 0x01;
inline constexpr std::uint8_t kScanCursorUp = 0x48;
inline constexpr std::uint8_t kScanCursorDown = 0x50;

// Gadget geometry: the bar starts at row 165; rows split at 183, columns at 254 and 468.
inline constexpr std::uint16_t kGadgetBarRow = 165;
inline constexpr std::uint16_t kLowerGadgetRow = 183;
inline constexpr std::uint16_t kMiddleGadgetColumn = 254;
inline constexpr std::uint16_t kRightGadgetColumn = 468;

// What a press on the bar asks for: a topic 0..4, or the language switch.
struct GadgetChoice {
    bool languageSwitch;
    std::uint16_t topic;
};
GadgetChoice gadgetAt(std::uint16_t column, std::uint16_t row);

// The cursor keys' scroll rule: one pixel row up unless at the top, one down while below
// maxScroll.
void scrollRowUp(screen::TextBuffer& text);
void scrollRowDown(screen::TextBuffer& text);
// Our addition, the mouse wheel: a notch moves one text line (10 pixel rows) by the cursor
// keys' rule, positive towards the end of the page.
inline constexpr int kWheelRowsPerNotch = 10;
void scrollByWheel(screen::TextBuffer& text, int notches);

// Takes every keyboard interrupt so that no key reaches the BIOS; the frame loop reads the
// controller's data port itself.
class KeyboardInterrupt final : public machine::InterruptHandler {
public:
    explicit KeyboardInterrupt(machine::IoBus& bus) : bus_(bus) {}
    void interrupt() override;

private:
    machine::IoBus& bus_;
};

}  // namespace meghivo::shell
