// Options shared by the front ends, as the command line gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/audio_out.h"
#include "host/module_check.h"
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
    std::optional<std::string> video;  // --video: the run as a video file with its sound
    std::uint32_t rate_hz = 48000;
    ResampleQuality quality = kDefaultResampleQuality;
    bool quiet = false;  // headless: the console text is kept from the terminal
};

// Checks a --module file before the run; on refusal prints one line naming it and returns
// false, and the run goes on silently. A module cut short gets one warning line and plays.
bool prepareModule(const RunOptions& options, shell::InvitationOptions& invitation);

// Our own executable, as the operating system knows it.
std::string ownExecutablePath();
// One line saying why our own music cannot be played from the executable at that distance
// from its end (started through the dynamic loader, an unreadable copy, a cut file), or nothing.
std::optional<std::string> ownModuleProblem(const std::string& executable, std::uint32_t distance);
// The loader's refusal in words.
std::string moduleLoadProblem(card::LoadStatus status);

struct VideoPart;
// `video`: the loaded video part, which options.video needs.
int runHeadless(const RunOptions& options, const VideoPart* video);
int runWindow(const RunOptions& options);

}  // namespace meghivo::host
