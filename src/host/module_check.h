// Whether a file given as music (--module, or a file dropped on the web page) is a ProTracker
// module the loader can play, decided before the run from its size and header alone. Uses
// only the standard library, so every front end, the browser's included, shares it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace meghivo::host {

// The most of a module file the loader ever reads: the tagged header, 256 patterns of eight
// channels and 31 samples of the 65534 bytes it takes at most. A larger file is no module.
inline constexpr std::uint32_t kLargestModule_bytes = 1084 + 256 * 64 * 4 * 8 + 31 * 65534;

struct ModuleCheck {
    // False: refuse the file and play no music.
    bool playable = false;
    // Why it was refused, e.g. "not a ProTracker module (an XM module)".
    std::string problem;
    // The whole file.
    std::uint32_t size_bytes = 0;
    // Playable but cut short: the bytes its header promises beyond the end of the file.
    std::uint32_t missing_bytes = 0;

    // One line for the user naming the file (without a program prefix), or an empty string
    // when there is nothing to say.
    std::string line(const std::string& path) const;
};

// Reads the file's size and header. A file with one of the loader's tags is playable; one
// without is playable only as a plausible 15-instrument module; XM, S3M and IT files are
// refused whatever their name.
ModuleCheck checkModuleFile(const std::string& path);

// The same check on the file's first bytes (at least its first 1084, or all of it) and its
// whole size.
ModuleCheck checkModuleHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// Why a file cannot serve as a module whose last moduleSize bytes are read (0: the whole
// file), or nothing when it can; fileSize is set when the file exists. Looks at the file
// system only, not at the bytes.
std::optional<std::string> moduleFileProblem(const std::string& path, std::uint32_t moduleSize,
                                             std::uintmax_t& fileSize);

}  // namespace meghivo::host
