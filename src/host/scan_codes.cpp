#include "host/scan_codes.h"

namespace meghivo::host {

namespace {

constexpr Set1Key k(std::uint8_t make) { return {make, false}; }
constexpr Set1Key grey(std::uint8_t make) { return {make, true}; }
constexpr Set1Key kNone{0, false};

// Indexed by usage 0x00..0x67 of the keyboard page; make code 0 means no such key.
constexpr std::array<Set1Key, 0x68> kMain{{
    kNone,      kNone,      kNone,      kNone,                                        // 0x00..0x03
    k(0x1E),    k(0x30),    k(0x2E),    k(0x20),    k(0x12),    k(0x21),    k(0x22),  // A..G
    k(0x23),    k(0x17),    k(0x24),    k(0x25),    k(0x26),    k(0x32),    k(0x31),  // H..N
    k(0x18),    k(0x19),    k(0x10),    k(0x13),    k(0x1F),    k(0x14),    k(0x16),  // O..U
    k(0x2F),    k(0x11),    k(0x2D),    k(0x15),    k(0x2C),                          // V..Z
    k(0x02),    k(0x03),    k(0x04),    k(0x05),    k(0x06),                          // 1..5
    k(0x07),    k(0x08),    k(0x09),    k(0x0A),    k(0x0B),                          // 6..0
    k(0x1C),    k(0x01),    k(0x0E),    k(0x0F),    k(0x39),              // Enter Esc Backspace Tab Space
    k(0x0C),    k(0x0D),    k(0x1A),    k(0x1B),    k(0x2B),    k(0x2B),  // - = [ ] \ non-US #
    k(0x27),    k(0x28),    k(0x29),    k(0x33),    k(0x34),    k(0x35),  // ; ' ` , . /
    k(0x3A),                                                              // Caps Lock
    k(0x3B),    k(0x3C),    k(0x3D),    k(0x3E),    k(0x3F),    k(0x40),  // F1..F6
    k(0x41),    k(0x42),    k(0x43),    k(0x44),    k(0x57),    k(0x58),  // F7..F12
    grey(0x37), k(0x46),    kNone,  // Print Screen, Scroll Lock; Pause has only its own sequence
    grey(0x52), grey(0x47), grey(0x49), grey(0x53), grey(0x4F), grey(0x51),  // Ins Home PgUp Del End PgDn
    grey(0x4D), grey(0x4B), grey(0x50), grey(0x48),                          // Right Left Down Up
    k(0x45),    grey(0x35), k(0x37),    k(0x4A),    k(0x4E),    grey(0x1C),  // Num Lock, keypad / * - + Enter
    k(0x4F),    k(0x50),    k(0x51),    k(0x4B),    k(0x4C),                 // keypad 1..5
    k(0x4D),    k(0x47),    k(0x48),    k(0x49),    k(0x52),    k(0x53),     // keypad 6..9 0 .
    k(0x56),    grey(0x5D), kNone,      kNone,  // non-US \, Menu, Power, keypad =
}};

// Usage 0xE0..0xE7: the modifiers.
constexpr std::array<Set1Key, 8> kModifiers{{
    k(0x1D), k(0x2A), k(0x38), grey(0x5B),        // left Ctrl Shift Alt GUI
    grey(0x1D), k(0x36), grey(0x38), grey(0x5C),  // right Ctrl Shift Alt GUI
}};

}  // namespace

std::optional<Set1Key> set1Key(std::uint16_t usbUsage) {
    Set1Key key = kNone;
    if (usbUsage < kMain.size())
        key = kMain[usbUsage];
    else if (usbUsage >= usb::kLeftCtrl && usbUsage < usb::kLeftCtrl + kModifiers.size())
        key = kModifiers[usbUsage - usb::kLeftCtrl];
    if (key.make == 0) return std::nullopt;
    return key;
}

Set1Bytes set1Bytes(std::uint16_t usbUsage, bool down) {
    Set1Bytes out;
    auto put = [&out](std::uint8_t b) { out.bytes[out.count++] = b; };
    if (usbUsage == usb::kPause) {
        // Make and break together on the press, nothing on the release.
        if (down) {
            for (const std::uint8_t b : {kScanPausePrefix, std::uint8_t{0x1D}, std::uint8_t{0x45},
                                         kScanPausePrefix, std::uint8_t{0x9D}, std::uint8_t{0xC5}})
                put(b);
        }
        return out;
    }
    if (usbUsage == usb::kPrintScreen) {
        // A fake left Shift around the key, as the 101-key keyboard sends it.
        const std::uint8_t shift = down ? 0x2A : 0xAA;
        const std::uint8_t key = down ? 0x37 : 0xB7;
        if (down) {
            put(kScanExtended), put(shift), put(kScanExtended), put(key);
        } else {
            put(kScanExtended), put(key), put(kScanExtended), put(shift);
        }
        return out;
    }
    const auto key = set1Key(usbUsage);
    if (!key) return out;
    if (key->extended) put(kScanExtended);
    put(down ? key->make : static_cast<std::uint8_t>(key->make | kScanBreakBit));
    return out;
}

}  // namespace meghivo::host
