// The keyboard as the program meets it: the host's keys as scan code set 1 bytes, and the
// BIOS's key wait that turns those bytes into key codes.
#include <gtest/gtest.h>

#include <vector>

#include "host/scan_codes.h"
#include "machine/services.h"

namespace meghivo::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes sent(std::uint16_t usage, bool down) {
    const Set1Bytes b = set1Bytes(usage, down);
    return {b.begin(), b.end()};
}

TEST(ScanCodes, HostKeysSendTheirSet1MakeAndBreakCodes) {
    const struct {
        const char* name;
        std::uint16_t usage;
        Bytes press, release;
    } cases[] = {
        // The grey cursor keys end in the same bytes as the keypad's 8 and 2, after 0xE0.
        {"grey up", usb::kUp, {0xE0, 0x48}, {0xE0, 0xC8}},
        {"grey down", usb::kDown, {0xE0, 0x50}, {0xE0, 0xD0}},
        {"keypad 8", usb::kKeypad8, {0x48}, {0xC8}},
        {"keypad 2", usb::kKeypad2, {0x50}, {0xD0}},
        {"grey left", usb::kLeft, {0xE0, 0x4B}, {0xE0, 0xCB}},
        {"a", usb::kA, {0x1E}, {0x9E}},
        {"z", 0x1D, {0x2C}, {0xAC}},
        {"0", 0x27, {0x0B}, {0x8B}},
        {"Esc", usb::kEscape, {0x01}, {0x81}},
        {"Enter", usb::kEnter, {0x1C}, {0x9C}},
        {"Space", usb::kSpace, {0x39}, {0xB9}},
        {"F12", 0x45, {0x58}, {0xD8}},
        {"keypad Enter", 0x58, {0xE0, 0x1C}, {0xE0, 0x9C}},
        {"left Shift", usb::kLeftShift, {0x2A}, {0xAA}},
        {"right Shift", usb::kRightShift, {0x36}, {0xB6}},
        {"left Ctrl", usb::kLeftCtrl, {0x1D}, {0x9D}},
        {"right Ctrl", usb::kRightCtrl, {0xE0, 0x1D}, {0xE0, 0x9D}},
        {"left Alt", usb::kLeftAlt, {0x38}, {0xB8}},
        {"right Alt", usb::kRightAlt, {0xE0, 0x38}, {0xE0, 0xB8}},
        {"Print Screen", usb::kPrintScreen, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
        {"Pause", usb::kPause, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
        {"a key a PC keyboard lacks", 0x68, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sent(c.usage, true), c.press);
        EXPECT_EQ(sent(c.usage, false), c.release);
    }
}

TEST(ScanCodes, EveryKeyOfThePageHasItsOwnCode) {
    // Two keys on one code would be one key to the program; only the two backslash keys of
    // the US and the international layouts share theirs, as on a PC keyboard.
    std::vector<int> seen(512, 0);
    for (std::uint16_t usage = 0; usage < 0x100; ++usage) {
        if (const auto key = set1Key(usage)) ++seen[key->make + (key->extended ? 256 : 0)];
    }
    for (std::size_t code = 0; code < seen.size(); ++code) {
        if (code == 0x2B) {
            EXPECT_EQ(seen[code], 2);
        } else {
            EXPECT_LE(seen[code], 1) << "code " << std::hex << code;
        }
    }
}

std::vector<std::uint16_t> keyCodes(const Bytes& bytes) {
    machine::BiosKeyboard bios;
    std::vector<std::uint16_t> codes;
    for (const std::uint8_t b : bytes) {
        if (const auto code = bios.receive(b)) codes.push_back(*code);
    }
    return codes;
}

TEST(BiosKeyWait, OnlyKeysWithAKeyCodeEndIt) {
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<std::uint16_t> codes;
    } cases[] = {
        {"Enter", {0x1C, 0x9C}, {0x1C0D}},
        {"a", {0x1E, 0x9E}, {0x1E61}},
        {"Shift+a", {0x2A, 0x1E, 0x9E, 0xAA}, {0x1E41}},
        {"Caps Lock, then a", {0x3A, 0xBA, 0x1E}, {0x1E41}},
        {"Ctrl+c", {0x1D, 0x2E}, {0x2E03}},
        {"Alt+x", {0x38, 0x2D}, {0x2D00}},
        {"Esc", {0x01}, {0x011B}},
        {"grey down", {0xE0, 0x50}, {0x5000}},
        {"keypad Enter", {0xE0, 0x1C}, {0x1C0D}},
        {"F1", {0x3B}, {0x3B00}},
        // None of these ends the wait.
        {"Shift, Ctrl and Alt alone",
         {0x2A, 0xAA, 0x36, 0xB6, 0x1D, 0x9D, 0x38, 0xB8, 0xE0, 0x1D, 0xE0, 0x38},
         {}},
        {"lock keys", {0x3A, 0xBA, 0x45, 0xC5, 0x46, 0xC6}, {}},
        {"releases", {0x9C, 0x9E, 0xE0, 0xD0}, {}},
        {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
        {"Print Screen", {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}, {}},
        // The grey keys' fake Shift leaves the next letter small.
        {"fake shift, then a", {0xE0, 0x2A, 0x1E}, {0x1E61}},
        // Ctrl, Alt and Shift with the keys other than letters, as the BIOS gives them.
        {"Ctrl+Enter", {0x1D, 0x1C}, {0x1C0A}},
        {"Ctrl+[ and Ctrl+]", {0x1D, 0x1A, 0x1B}, {0x1A1B, 0x1B1D}},
        {"Ctrl+Esc, Backspace, backslash, Space",
         {0x1D, 0x01, 0x0E, 0x2B, 0x39},
         {0x011B, 0x0E7F, 0x2B1C, 0x3920}},
        {"Ctrl+2, 6 and -", {0x1D, 0x03, 0x07, 0x0C}, {0x0300, 0x071E, 0x0C1F}},
        {"Ctrl+keypad Enter", {0x1D, 0xE0, 0x1C}, {0x1C0A}},
        {"Ctrl+Home, grey End, keypad PgUp", {0x1D, 0x47, 0xE0, 0x4F, 0x49}, {0x7700, 0x7500, 0x8400}},
        {"Ctrl+F1, Shift+F2, Alt+F10",
         {0x1D, 0x3B, 0x9D, 0x2A, 0x3C, 0xAA, 0x38, 0x44},
         {0x5E00, 0x5500, 0x7100}},
        {"Alt+1, Alt+0, Alt+=", {0x38, 0x02, 0x0B, 0x0D}, {0x7800, 0x8100, 0x8300}},
        // Keys that have no code with Ctrl or Alt on this BIOS call: the wait goes on.
        {"Ctrl+1, Ctrl+; Ctrl+Tab, Ctrl+Up", {0x1D, 0x02, 0x27, 0x0F, 0xE0, 0x48}, {}},
        {"Alt+Enter, Alt+[, Alt+keypad 5", {0x38, 0x1C, 0x1A, 0x4C}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyCodes(c.bytes), c.codes);
    }
}

}  // namespace
}  // namespace meghivo::host
