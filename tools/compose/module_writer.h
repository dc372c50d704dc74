// Lays a song out as a 31-instrument, 4-channel module ("M.K.").
#pragma once

#include <cstdint>
#include <vector>

#include "score.h"

namespace compose {

// Throws std::invalid_argument when a sample cannot be synthesised.
std::vector<std::uint8_t> buildModule(const Song& song);

}  // namespace compose
