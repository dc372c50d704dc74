// The program's embedded resources, built from assets/ by the tools at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace meghivo::data {

// The IFF ILBM picture, 640 x 200, four planes, ByteRun1 rows.
std::span<const std::uint8_t> picture();
// 256 glyphs of 8 x 10: byte 256 * row + code.
std::span<const std::uint8_t> font();
// Text page of PageTable entry 0..10, up to and including its closing 0xFF.
std::span<const std::uint8_t> page(unsigned entry);
// Variant 0 of the mouse pointer: 16 rows of 3 bytes, XOR image and AND mask.
std::span<const std::uint8_t> pointerImage();
std::span<const std::uint8_t> pointerMask();

// Size of the module appended behind the executable image; the loader seeks this far back
// from the end of our own file.
inline constexpr std::uint32_t kEmbeddedModuleSize = MEGHIVO_MODULE_SIZE;
// The executable section that holds the module, so that stripping the executable keeps it.
inline constexpr const char* kModuleSectionName = MEGHIVO_MODULE_SECTION;

inline constexpr unsigned kPageCount = 11;
inline constexpr std::size_t kFontSize = 2560;

}  // namespace meghivo::data
