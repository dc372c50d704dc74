// Instrument voices of the composer: every sample is computed here, nothing is read from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace compose {

enum class Voice { Kick, Snare, Hat, OpenHat, Crash, Riser, Bass, Lead, Arp, Stab, Pad };

struct Sample {
    std::vector<std::int8_t> data;
    std::size_t loopStartBytes = 0;
    std::size_t loopLengthBytes = 2;  // two bytes mean "no loop" in the module format
};

std::optional<Voice> voiceByName(std::string_view name);

// Drum voices keep their pitch when a track is transposed.
bool isFixedPitch(Voice voice);

// Throws std::invalid_argument when the voice cannot be built at this length.
Sample synthesise(Voice voice, std::size_t lengthBytes);

}  // namespace compose
