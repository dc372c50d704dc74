// What the keyboard sends for each key: the host's key, named by its USB HID usage (the
// keyboard page, which SDL's scan codes and the browser's key codes both follow), mapped to
// the bytes of scan code set 1 that a PC keyboard puts on the wire.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace meghivo::host {

// Set 1's prefixes: the grey keys added by the 101-key keyboard, and Pause.
inline constexpr std::uint8_t kScanExtended = 0xE0;
inline constexpr std::uint8_t kScanPausePrefix = 0xE1;
// A break code is the make code with this bit set.
inline constexpr std::uint8_t kScanBreakBit = 0x80;

// One key's make code, and whether the keyboard sends 0xE0 ahead of it.
struct Set1Key {
    std::uint8_t make;
    bool extended;
};

// Keys of the USB HID keyboard page by usage; SDL_Scancode uses the same numbers.
namespace usb {
inline constexpr std::uint16_t kA = 0x04;
inline constexpr std::uint16_t kEnter = 0x28;
inline constexpr std::uint16_t kEscape = 0x29;
inline constexpr std::uint16_t kSpace = 0x2C;
inline constexpr std::uint16_t kPrintScreen = 0x46;
inline constexpr std::uint16_t kPause = 0x48;
inline constexpr std::uint16_t kRight = 0x4F;
inline constexpr std::uint16_t kLeft = 0x50;
inline constexpr std::uint16_t kDown = 0x51;
inline constexpr std::uint16_t kUp = 0x52;
inline constexpr std::uint16_t kKeypad2 = 0x5A;
inline constexpr std::uint16_t kKeypad8 = 0x60;
inline constexpr std::uint16_t kLeftCtrl = 0xE0;
inline constexpr std::uint16_t kLeftShift = 0xE1;
inline constexpr std::uint16_t kLeftAlt = 0xE2;
inline constexpr std::uint16_t kRightCtrl = 0xE4;
inline constexpr std::uint16_t kRightShift = 0xE5;
inline constexpr std::uint16_t kRightAlt = 0xE6;
}  // namespace usb

// The key's set 1 code, or nothing for a key a PC keyboard does not have (and for Pause,
// which sends a sequence of its own).
std::optional<Set1Key> set1Key(std::uint16_t usbUsage);

// The bytes the keyboard sends, in order, when the key goes down or up; none for a key it
// does not have. Print Screen and Pause send their own longer sequences (Pause nothing when
// released).
struct Set1Bytes {
    std::array<std::uint8_t, 6> bytes{};
    std::size_t count = 0;
    const std::uint8_t* begin() const { return bytes.data(); }
    const std::uint8_t* end() const { return bytes.data() + count; }
};
Set1Bytes set1Bytes(std::uint16_t usbUsage, bool down);

}  // namespace meghivo::host
