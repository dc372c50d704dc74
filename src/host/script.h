// Scripted input for headless runs: one event a line, '#' starts a comment.
//   <pass> key <esc|up|down|0xNN> <down|up>   a key as the keyboard sends it (scan code set 1)
//   <pass> move <x> <y>                       the mouse to an absolute position (x 0..639, y 0..200)
//   <pass> button <left|right> <down|up>
//   <pass> wheel <notches>                    the wheel turned, positive towards the user
// Events of pass N take effect before pass N reads its input; pass 0 is the first pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meghivo::machine {
class Machine;
}

namespace meghivo::host {

struct ScriptEvent {
    enum class Kind : std::uint8_t { Key, Move, Button, Wheel };
    std::uint32_t pass = 0;
    Kind kind = Kind::Key;
    std::uint8_t scanCode = 0;  // Key: the byte sent (break codes have bit 7 set)
    int x = 0, y = 0;           // Move
    int button = 0;             // Button: bit number, 0 left, 1 right
    bool down = false;          // Button
    int notches = 0;            // Wheel
};

struct ScriptParse {
    std::vector<ScriptEvent> events;   // in file order; stable by pass
    std::optional<std::string> error;  // "NAME:LINE: message"
};

ScriptParse parseScript(std::string_view text, std::string_view name);

// Hands one event to the machine's keyboard controller or mouse driver, as a hand would.
void applyScriptEvent(machine::Machine& machine, const ScriptEvent& event);

}  // namespace meghivo::host
