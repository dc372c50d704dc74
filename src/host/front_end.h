// Options shared by the front ends, as the command line gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/audio_out.h"
#include "shell/invitation.h"

namespace meghivo::host {

struct RunOptions {
    bool fullscreen = false;
    bool noSound = false;
    bool noMouse = false;
    std::uint16_t cardPort = 0x220;
    std::optional<std::string> modulePath;  // --module: the whole file is the module
    // Headless only.
    std::optional<std::string> scriptPath;
    std::optional<std::string> framesDir;
    std::optional<std::uint32_t> maxPasses;
    std::optional<std::string> audioOut;
    std::uint32_t rate_hz = 48000;
    ResampleQuality quality = ResampleQuality::High;
};

// Checks a --module file before the run; on refusal prints one line naming it and returns
// false, and the run goes on silently.
bool prepareModule(const RunOptions& options, shell::InvitationOptions& invitation);

// Why a file cannot serve as a module whose last moduleSize bytes are read (0: the whole
// file), or nothing when it can; fileSize is set when the file exists.
std::optional<std::string> moduleFileProblem(const std::string& path, std::uint32_t moduleSize,
                                             std::uintmax_t& fileSize);

// Our own executable, as the operating system knows it.
std::string ownExecutablePath();

int runHeadless(const RunOptions& options);
int runWindow(const RunOptions& options);

}  // namespace meghivo::host
