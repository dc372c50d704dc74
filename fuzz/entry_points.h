// What each fuzz target does with one input. The regression tests replay saved inputs
// through these same functions, so a fixed fault stays fixed in every build.
#pragma once

#include <cstdint>
#include <span>

namespace meghivo::fuzz {

// The bytes are a whole --module file: loaded into a fresh machine with a card and played
// for two seconds of virtual time.
void runModule(std::span<const std::uint8_t> input);
// The bytes are the picture handed to the decoder.
void runPicture(std::span<const std::uint8_t> input);
// Byte 0 picks what the page compiler does with the rest (see pageMode in entry_points.cpp).
void runPages(std::span<const std::uint8_t> input);
// The bytes are a headless input script.
void runScript(std::span<const std::uint8_t> input);
// The bytes are a font source text.
void runFont(std::span<const std::uint8_t> input);
// The bytes are an executable whose module section of kExecutableModule_bytes is looked for.
inline constexpr std::uint32_t kExecutableModule_bytes = 16;
void runExecutable(std::span<const std::uint8_t> input);

}  // namespace meghivo::fuzz
