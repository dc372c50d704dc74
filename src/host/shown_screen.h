// What the front ends last showed of the adapter, so that a retrace that scans out the same
// picture as before need not be scanned out or drawn again: most do.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "machine/vga.h"

namespace meghivo::host {

class ShownScreen {
public:
    // True when the visible bytes of the four planes or the sixteen colours they show differ
    // from the last screen shown (or nothing was shown yet), and then this screen is the one
    // shown. Comparing them costs far less than a scan-out.
    bool changed(const machine::Vga& vga) {
        bool same = valid_;
        for (int i = 0; i < 16 && same; ++i) same = colours_[i] == vga.dacEntry(vga.attribute(i));
        for (int p = 0; p < 4 && same; ++p)
            same = std::memcmp(planes_[p].data(), vga.plane(p).data(), kVisibleBytes) == 0;
        if (same) return false;
        for (int i = 0; i < 16; ++i) colours_[i] = vga.dacEntry(vga.attribute(i));
        for (int p = 0; p < 4; ++p) std::memcpy(planes_[p].data(), vga.plane(p).data(), kVisibleBytes);
        valid_ = true;
        return true;
    }
    // Something else is on show now (another picture, a repainted or resized window).
    void forget() { valid_ = false; }

private:
    static constexpr std::size_t kVisibleBytes = machine::Vga::kWidth / 8 * machine::Vga::kHeight;
    std::array<std::array<std::uint8_t, kVisibleBytes>, 4> planes_{};
    std::array<std::array<std::uint8_t, 3>, 16> colours_{};
    bool valid_ = false;
};

}  // namespace meghivo::host
