/*
 * Turns host input into what the emulated machine sees: drag and wheel travel become whole driver
 * rows and notches, with the fraction carried between calls, and queued key bytes and button edges
 * go to the machine one at a time, each waiting until the program has read the matching port or a
 * hold time has passed.
 */
#include "host/hand.h"

#include <cmath>

#include "host/scan_codes.h"

namespace meghivo::host {

namespace {

// Rounding left over from dividing host units into rows: a step of exactly a row's worth
// must give the row.
constexpr double kEpsilon = 1e-9;

int wholePart(double& carried) {
    // The nudge away from zero lets 2.9999999999 count as 3; what remains, positive or negative,
    // stays in carried.
    const double whole = std::trunc(carried + (carried < 0 ? -kEpsilon : kEpsilon));
    carried -= whole;
    return static_cast<int>(whole);
}

}  // namespace

int DragRows::rows(double travel, double pictureHeight) {
    // Zero, negative or NaN height, or non-finite travel, gives no rows and leaves the carry as it
    // was.
    if (!(pictureHeight > 0) || !std::isfinite(travel)) return 0;
    carried_ += travel * machine::Vga::kHeight / pictureHeight;
    return wholePart(carried_);
}

int WheelNotches::lines(double lines) {
    if (!std::isfinite(lines) || lines == 0) return 0;
    // A change of sign drops the old fraction, so a notch is never lost to travel in the other
    // direction.
    if ((lines > 0) != (carried_ > 0) && carried_ != 0) carried_ = 0;  // turned back: start afresh
    carried_ += lines;
    return wholePart(carried_);
}

void PressQueue::push(Device& d, std::uint8_t value) {
    // A full queue drops its oldest value rather than the new one.
    if (d.waiting.size() == kMaxWaiting) d.waiting.pop_front();
    d.waiting.push_back(value);
}

bool PressQueue::free(Device& d, std::uint32_t reads, double now_s) {
    if (!d.heldAtReads) return true;
    if (reads != *d.heldAtReads || now_s - d.heldSince_s >= kMaxHold_s) {
        d.heldAtReads.reset();
        return true;
    }
    return false;
}

void PressQueue::deliver(machine::Machine& m, double now_s) {
    while (!keys_.waiting.empty() && free(keys_, m.keyboard.dataReads(), now_s)) {
        const std::uint8_t byte = keys_.waiting.front();
        keys_.waiting.pop_front();
        m.keyboardSends(byte);  // the program's keyboard interrupt reads the port at once
        // A prefix holds nothing, so the byte after it goes out in the same call.
        if (byte == kScanExtended || byte == kScanPausePrefix) continue;
        keys_.heldAtReads = m.keyboard.dataReads();
        keys_.heldSince_s = now_s;
    }
    while (!buttons_.waiting.empty() && free(buttons_, m.mouse.statusReads(), now_s)) {
        const std::uint8_t edge = buttons_.waiting.front();
        buttons_.waiting.pop_front();
        // Decodes button()'s packing: button(1, true) was stored as 3, giving bit 1, down.
        m.mouse.setButton(edge >> 1, (edge & 1) != 0);
        buttons_.heldAtReads = m.mouse.statusReads();
        buttons_.heldSince_s = now_s;
    }
}

}  // namespace meghivo::host
