// A person's hand as the emulated mouse and keyboard see it, for every front end alike: how
// far a drag has moved in driver rows, how many wheel notches a wheel or touchpad has turned,
// what ends the no-card key wait, and presses held until the program has seen them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "machine/machine.h"

namespace meghivo::host {

// The pointer's vertical travel during a drag as driver rows: the picture's height is 200
// rows, whatever it measures on the host. The part of a row not yet passed on is carried to
// the next motion in either direction, so many small moves add up to the travel of one big
// one.
class DragRows {
public:
    // travel and pictureHeight in the same host unit (pixels, CSS pixels); whole rows back.
    int rows(double travel, double pictureHeight);
    void reset() { carried_ = 0; }

private:
    double carried_ = 0;  // rows
};

// Wheel travel as notches the driver counts, positive towards the user: one line of a wheel
// that counts lines, or kPixelsPerNotch of one that counts pixels (a touchpad, a smooth
// wheel). The fraction is carried while the wheel keeps its direction.
class WheelNotches {
public:
    static constexpr double kPixelsPerNotch = 100;
    int lines(double lines);
    int pixels(double pixels) { return lines(pixels / kPixelsPerNotch); }

private:
    double carried_ = 0;
};

// The no-card notice's wait, as the BIOS's: it ends on a key that gives a key code, not on
// Shift, Ctrl or Alt alone nor on a mouse button. A tap on a touch screen, which has no keys,
// answers as Enter.
class KeyWaitRule {
public:
    static constexpr std::uint16_t kTapKeyCode = 0x1C0D;
    std::optional<std::uint16_t> keyboardSends(std::uint8_t byte) { return bios_.receive(byte); }
    static std::optional<std::uint16_t> button(bool down, bool touch) {
        if (down && touch) return kTapKeyCode;
        return std::nullopt;
    }

private:
    machine::BiosKeyboard bios_;
};

// Key bytes and button edges in the order the hand made them, handed to the machine no faster
// than the program looks: after a key byte (other than a prefix) the next waits until the
// program has read the keyboard's port, after a button edge the next until it has read the
// mouse's status. A press shorter than a poll is then seen for one poll before its release.
// A device the program stops reading holds its edges at most kMaxHold_s.
class PressQueue {
public:
    static constexpr double kMaxHold_s = 0.25;
    static constexpr std::size_t kMaxWaiting = 64;  // per device; the oldest go first beyond it

    void key(std::uint8_t byte) { push(keys_, byte); }
    void button(int bit, bool down) { push(buttons_, static_cast<std::uint8_t>(bit << 1 | (down ? 1 : 0))); }
    // Hands over what the program may see now; now_s is any clock in seconds.
    void deliver(machine::Machine& m, double now_s);
    bool empty() const { return keys_.waiting.empty() && buttons_.waiting.empty(); }

private:
    struct Device {
        std::deque<std::uint8_t> waiting;
        std::optional<std::uint32_t> heldAtReads;  // the reads when the last edge went out
        double heldSince_s = 0;
    };
    static void push(Device& d, std::uint8_t value);
    // True when the device's last edge has been seen (or held long enough).
    static bool free(Device& d, std::uint32_t reads, double now_s);

    Device keys_, buttons_;
};

}  // namespace meghivo::host
