#include "host/console.h"

#include <array>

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
    transcript_.append(cp437);
    if (out_ == nullptr) return;
    const std::string utf8 = cp437ToUtf8(cp437);
    std::fwrite(utf8.data(), 1, utf8.size(), out_);
    std::fflush(out_);
}

}  // namespace meghivo::host
