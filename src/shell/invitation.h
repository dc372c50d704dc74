// The invitation program: every record of it in one object, built fresh on a machine.
// Start-up checks and set-up, the frame loop with its fades, input, and shutdown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "card/module_loader.h"
#include "card/ultrasound.h"
#include "machine/machine.h"
#include "player/player.h"
#include "player/state.h"
#include "screen/picture.h"
#include "screen/planar_screen.h"
#include "screen/pointer.h"
#include "screen/text_window.h"
#include "shell/input.h"

namespace meghivo::shell {

// Where the music comes from: the last distanceFromEnd bytes of a file.
struct ModuleSource {
    std::string path;
    std::uint32_t distanceFromEnd;
};

// Watches the frame loop from outside, as a debugger would: the headless front end feeds
// scripted input at the start of a pass and captures the screen at its end.
class PassMonitor {
public:
    virtual ~PassMonitor() = default;
    // Returns false to stop a run that would not end.
    virtual bool passBegins(std::uint32_t pass) = 0;
    virtual void passEnds(std::uint32_t pass) = 0;
};

struct InvitationOptions {
    // Unset: the module appended to our own executable.
    std::optional<ModuleSource> module;
    // The module file was refused before start (reported by the front end): run silently.
    bool moduleUnavailable = false;
    PassMonitor* monitor = nullptr;
};

// Exit code of a run stopped by the monitor; DOS exits of the program itself are always 0.
inline constexpr int kExitStopped = 3;

class Invitation {
public:
    Invitation(machine::Machine& machine, InvitationOptions options);
    Invitation(const Invitation&) = delete;
    Invitation& operator=(const Invitation&) = delete;

    // The whole program: start-up, frame loop, shutdown. Returns the exit code.
    int run();

    // Start-up and shutdown steps, public for tests.
    bool startUp();
    void shutDown();
    // Returns false when the monitor stopped the run.
    bool frameLoop();
    void frameLoopPass();

    // Frame loop and fades.
    void waitForRetrace();
    void writeFadedPalette();
    // Input.
    void initMouse();
    void pollMouse();
    void beginDrag(std::uint16_t column, std::uint16_t row);
    void handleMouseButtons();
    void pollKeyboard();

    // Records.
    machine::Machine& machine;
    screen::PlanarScreen planarScreen;
    screen::PictureDecoder picture;
    screen::TextWindow textWindow;
    screen::Pointer pointer;
    screen::Palette palette{};
    InputState input;
    std::uint8_t fadeLevel = 64;
    std::uint16_t fadeInCount = 0;
    std::uint8_t exitRequested = 0;
    bool fadeOutComplete = false;
    std::uint8_t noSound = 0;
    bool playing = false;  // a card was found and the module loaded
    std::string ownPath;
    player::SongState song;
    card::Ultrasound card;
    card::ModuleLoader module;
    player::Player player;
    KeyboardInterrupt keyboardInterrupt;
    machine::InterruptHandler* savedKeyboardVector = nullptr;
    std::uint32_t pass = 0;

private:
    void installKeyboardHandler();
    void restoreKeyboardHandler();
    void print(std::string_view dollarTerminated);

    InvitationOptions options_;
};

}  // namespace meghivo::shell
