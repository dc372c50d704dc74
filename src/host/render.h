// Offline rendering of the music alone: a fresh machine with a card, the player driven by
// the audio timeline as fast as the CPU allows, converted into an audio file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "host/audio_out.h"

namespace meghivo::host {

struct RenderOptions {
    std::string outputPath;
    double seconds = 0;
    // The whole file is the module; unset: the module appended to our own executable.
    std::optional<std::string> modulePath;
    std::uint32_t rate_hz = 48000;
    std::uint16_t cardPort = 0x220;
    ResampleQuality quality = kDefaultResampleQuality;
    // Conversion and writing on a second thread; the same bytes as with one. Only where the
    // machine has cores to spare: on two cores the second thread cost a fifth more CPU, its
    // blocks and converters passing between the cores, for a sixth less wall time when idle.
    bool twoThreads = std::thread::hardware_concurrency() >= 4;
    bool quiet = false;  // no progress line
};

// Exit code: 0 written; 1 the module or the output could not be used (one line on stderr).
int renderAudio(const RenderOptions& options);

}  // namespace meghivo::host
