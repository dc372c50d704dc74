// The invitation program: every record of it in one object, built fresh on a machine.
// Start-up checks and set-up, the frame loop with its fades, input, and shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "player/music.h"
#include "screen/picture.h"
#include "screen/planar_screen.h"
#include "screen/pointer.h"
#include "screen/text_window.h"
#include "shell/input.h"

namespace meghivo::shell {

using ModuleSource = player::ModuleSource;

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
    // Told when the card answered but the module given did not load, with the loader's reason.
    std::function<void(card::LoadStatus)> moduleNotLoaded;
};

// Exit code of a run stopped by the monitor; DOS exits of the program itself are always 0.
inline constexpr int kExitStopped = 3;

// What tests and tools may see of a running invitation: its records, read-only and live.
struct InvitationView {
    const InputState& input;
    const screen::TextBuffer& text;
    const screen::PointerState& pointer;
    const std::uint8_t& fadeLevel;
    const std::uint8_t& exitRequested;
    const bool& playing;  // a card was found and the module loaded
    const std::atomic<std::uint16_t>& masterVolume;
};

class Invitation {
public:
    Invitation(machine::Machine& machine, InvitationOptions options);
    Invitation(const Invitation&) = delete;
    Invitation& operator=(const Invitation&) = delete;

    // The whole program: start-up, frame loop, shutdown. Returns the exit code.
    int run();

    // The same in steps, for a front end that has more to do between them (open a window).
    // startUp returns false when the program ended during it; frameLoop returns false when the
    // monitor stopped the run.
    bool startUp();
    bool frameLoop();
    void frameLoopPass();
    void shutDown();

    InvitationView view() const;

private:
    // Frame loop and fades.
    void waitForRetrace();
    void writeFadedPalette();
    // Input.
    void initMouse();
    void pollMouse();
    void beginDrag(std::uint16_t column, std::uint16_t row);
    void handleMouseButtons();
    void pollKeyboard();
    void installKeyboardHandler();
    void restoreKeyboardHandler();
    void print(std::string_view dollarTerminated);

    machine::Machine& machine_;
    InvitationOptions options_;
    screen::PlanarScreen planarScreen_;
    screen::PictureDecoder picture_;
    screen::TextWindow textWindow_;
    screen::Pointer pointer_;
    screen::Palette palette_{};
    InputState input_;
    std::uint8_t fadeLevel_ = 64;
    std::uint16_t fadeInCount_ = 0;
    std::uint8_t exitRequested_ = 0;
    bool fadeOutComplete_ = false;
    bool playing_ = false;  // a card was found and the module loaded
    std::string ownPath_;
    player::Music music_;
    KeyboardInterrupt keyboardInterrupt_;
    machine::InterruptHandler* savedKeyboardVector_ = nullptr;
    std::uint32_t pass_ = 0;
};

}  // namespace meghivo::shell
