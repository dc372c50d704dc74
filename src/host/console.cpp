/*
 * Turns code page 437 bytes into UTF-8 and makes text safe to show on a terminal. Bytes from 0x80
 * up map through a table and lower bytes stand for themselves. The string form drops CR, so CR LF
 * leaves only LF. TerminalConsole::write keeps the raw bytes and prints the converted text.
 */
#include "host/console.h"

#include <array>
#include <cstdio>

namespace meghivo::host {

namespace {
// The upper half of code page 437.
constexpr std::array<std::string_view, 128> kUpper = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì",      "Ä", "Å", "É", "æ", "Æ",
    "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á",      "í", "ó", "ú", "ñ", "Ñ",
    "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│",      "┤", "╡", "╢", "╖", "╕",
    "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞",      "╟", "╚", "╔", "╩", "╦",
    "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘",      "┌", "█", "▄", "▌", "▐",
    "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞",      "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};
// Each byte is stored as itself so a one-character view can point into static storage that
// outlives the call.
constexpr std::array<char, 128> kLower = [] {
    std::array<char, 128> a{};
    for (int i = 0; i < 128; ++i) a[i] = static_cast<char>(i);
    return a;
}();
}  // namespace

std::string_view cp437ToUtf8(unsigned char c) {
    if (c >= 0x80) return kUpper[c - 0x80];
    return {&kLower[c], 1};
}

std::string cp437ToUtf8(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') continue;
        out += cp437ToUtf8(static_cast<unsigned char>(c));
    }
    return out;
}

void TerminalConsole::write(std::string_view cp437) {
    // The transcript keeps the raw bytes, CR included, even when out_ is null.
    transcript_.append(cp437);
    if (out_ == nullptr) return;
    const std::string utf8 = cp437ToUtf8(cp437);
    std::fwrite(utf8.data(), 1, utf8.size(), out_);
    std::fflush(out_);
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls in UTF-8 (U+0080..U+009F) act on some terminals as well.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        // Bytes from 0x80 up pass unchanged unless they start a C1 pair, so other UTF-8 sequences
        // stay whole.
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += static_cast<char>(c);
            continue;
        }
        const unsigned value = c1 ? static_cast<unsigned char>(text[++i]) : c;
        if (value == '\n') {
            out += "\\n";
        } else if (value == '\t') {
            out += "\\t";
        } else if (value == 0x1B) {
            out += "\\e";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, c1 ? "\\u%04X" : "\\x%02X", value);
            out += hex;
        }
    }
    return out;
}

}  // namespace meghivo::host
