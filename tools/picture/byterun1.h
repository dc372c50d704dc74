#pragma once
// ByteRun1, the run-length scheme of ILBM bodies.
#include <cstdint>
#include <span>
#include <vector>

namespace picture {

// Packs one row into the fewest bytes ByteRun1 allows: repeats of 2..128 equal bytes as
// (257 - n, value), literals of 1..128 bytes as (n - 1, bytes...). Never emits 0x80.
std::vector<std::uint8_t> packByteRun1(std::span<const std::uint8_t> row);

}  // namespace picture
