/*
 * Parses a text script of timed input events and applies them to the machine. Each line holds a
 * pass number and then one of four events: key, move, button or wheel. A '#' starts a comment, and
 * blank lines are skipped. The first bad line stops parsing: the result then carries "name:line:
 * message" and no events at all. Otherwise the events are ordered by pass, keeping the file's
 * order within a pass, and applyScriptEvent sends each event to the keyboard or the mouse.
 */
#include "host/script.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "host/console.h"
#include "machine/machine.h"

namespace meghivo::host {

namespace {

// Splits on spaces, tabs and carriage returns, so lines that end in CRLF parse the same as lines
// that end in LF; runs of separators give no empty words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole word must be consumed, so "12abc" fails. A value out of T's range also fails: "0x100"
// cannot go into a uint8_t.
template <typename T>
bool number(std::string_view s, T& out, int base = 10) {
    if (base == 16) {
        // Hexadecimal needs a "0x" or "0X" prefix and at least one digit after it.
        if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
        s.remove_prefix(2);
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && end == s.data() + s.size();
}

std::optional<bool> downOrUp(std::string_view s) {
    if (s == "down") return true;
    if (s == "up") return false;
    return std::nullopt;
}

}  // namespace

ScriptParse parseScript(std::string_view text, std::string_view name) {
    ScriptParse result;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    auto fail = [&](const std::string& message) {
        std::ostringstream s;
        s << printable(name) << ':' << lineNumber << ": " << message;
        result.error = s.str();
        result.events.clear();
    };
    // The <= lets a last line with no trailing newline still be read. Empty text yields one empty
    // line and then stops.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const auto w = words(line);
        // Blank and comment-only lines still count toward the line numbers shown in error
        // messages.
        if (w.empty()) {
            if (end == text.size()) break;
            continue;
        }
        ScriptEvent e;
        if (!number(w[0], e.pass))
            return fail("expected a pass number, got '" + printable(w[0]) + "'"), result;
        if (w.size() < 2) return fail("missing event after the pass number"), result;
        const std::string_view verb = w[1];
        if (verb == "key") {
            if (w.size() != 4) return fail("usage: <pass> key <esc|up|down|0xNN> <down|up>"), result;
            std::uint8_t make = 0;
            if (w[2] == "esc")
                make = 0x01;
            else if (w[2] == "up")
                make = 0x48;
            else if (w[2] == "down")
                make = 0x50;
            else if (!number(w[2], make, 16))
                return fail("unknown key '" + printable(w[2]) + "'"), result;
            const auto d = downOrUp(w[3]);
            if (!d) return fail("expected down or up, got '" + printable(w[3]) + "'"), result;
            e.kind = ScriptEvent::Kind::Key;
            // A named key releases with its break code; a raw byte is sent as written when
            // pressed and with bit 7 set when released.
            e.scanCode = *d ? make : static_cast<std::uint8_t>(make | 0x80);
        } else if (verb == "move") {
            if (w.size() != 4) return fail("usage: <pass> move <x> <y>"), result;
            // Both ranges are inclusive: x runs 0..639 and y runs 0..200.
            if (!number(w[2], e.x) || !number(w[3], e.y) || e.x < 0 || e.y < 0 || e.x > 639 || e.y > 200) {
                return fail("move needs a position within 0..639 x 0..200"), result;
            }
            e.kind = ScriptEvent::Kind::Move;
        } else if (verb == "button") {
            if (w.size() != 4) return fail("usage: <pass> button <left|right> <down|up>"), result;
            if (w[2] == "left")
                e.button = 0;
            else if (w[2] == "right")
                e.button = 1;
            else
                return fail("unknown button '" + printable(w[2]) + "'"), result;
            const auto d = downOrUp(w[3]);
            if (!d) return fail("expected down or up, got '" + printable(w[3]) + "'"), result;
            e.kind = ScriptEvent::Kind::Button;
            e.down = *d;
        } else if (verb == "wheel") {
            // Notches outside -100..100, or a missing or extra word, fail with the usage line.
            if (w.size() != 3 || !number(w[2], e.notches) || e.notches < -100 || e.notches > 100)
                return fail("usage: <pass> wheel <notches -100..100, positive down the page>"), result;
            e.kind = ScriptEvent::Kind::Wheel;
        } else {
            return fail("unknown event '" + printable(verb) + "'"), result;
        }
        result.events.push_back(e);
        if (end == text.size()) break;
    }
    // A stable sort, so a key's down and up given for the same pass keep their written order.
    std::stable_sort(result.events.begin(), result.events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.pass < b.pass; });
    return result;
}

// Events are applied one at a time, in the order the caller hands them in.
void applyScriptEvent(machine::Machine& machine, const ScriptEvent& event) {
    switch (event.kind) {
    case ScriptEvent::Kind::Key: machine.keyboardSends(event.scanCode); break;
    case ScriptEvent::Kind::Move: machine.mouse.moveTo(event.x, event.y); break;
    case ScriptEvent::Kind::Button: machine.mouse.setButton(event.button, event.down); break;
    case ScriptEvent::Kind::Wheel: machine.mouse.turnWheel(event.notches); break;
    }
}

}  // namespace meghivo::host
