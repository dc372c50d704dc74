// The characters a text page may hold and the font codes they are stored as: one table for
// the page compiler, which turns sources into pages, and for the page's text in the browser,
// which turns them back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace meghivo::data {

struct PageCharacter {
    char32_t codePoint;
    std::uint8_t code;
};

inline constexpr std::uint8_t kPageEndCode = 0xFF;

// Beyond printable ASCII, which stands for itself except backslash and bar: those codes draw
// the arrow and the block in our font. ISO 8859-2's 0xFA and 0xDA are the small dot and a box
// corner in our font, so ú and Ú live elsewhere.
inline constexpr std::array<PageCharacter, 36> kPageCharacters{{
    {U'\t', 0x09}, {U'\n', 0x0A}, {U'Á', 0xC1}, {U'É', 0xC9}, {U'Í', 0xCD},      {U'Ó', 0xD3},
    {U'Ő', 0xD5},  {U'Ö', 0xD6},  {U'Ű', 0xDB}, {U'Ü', 0xDC}, {U'á', 0xE1},      {U'é', 0xE9},
    {U'í', 0xED},  {U'ó', 0xF3},  {U'ő', 0xF5}, {U'ö', 0xF6}, {U'ű', 0xFB},      {U'ü', 0xFC},
    {U'ú', 0x84},  {U'Ú', 0x85},  {U'↓', 0x5C}, {U'█', 0x7C}, {U'│', 0xB3},      {U'┤', 0xB4},
    {U'┐', 0xBF},  {U'└', 0xC0},  {U'┬', 0xC2}, {U'├', 0xC3}, {U'─', 0xC4},      {U'┼', 0xC5},
    {U'┘', 0xD9},  {U'┌', 0xDA},  {U'•', 0xF9}, {U'·', 0xFA}, {U'\u00A0', 0xA0}, {U'\r', 0x0D},
}};

constexpr bool asciiStandsForItself(char32_t cp) {
    return cp >= 0x20 && cp <= 0x7E && cp != '\\' && cp != '|';
}

// The code a character is stored as; nullopt when it has no place in a page. Carriage return
// is in the table for the title page's line ends, which the compiler writes; no source has one.
constexpr std::optional<std::uint8_t> pageCodeFor(char32_t cp) {
    if (cp == U'\r') return std::nullopt;
    if (asciiStandsForItself(cp)) return static_cast<std::uint8_t>(cp);
    for (const auto& c : kPageCharacters)
        if (c.codePoint == cp) return c.code;
    return std::nullopt;
}

// A page's text as UTF-8, up to its end code; a code no source can produce reads as U+FFFD.
inline std::string pageText(std::span<const std::uint8_t> page) {
    std::string text;
    const auto append = [&text](char32_t cp) {
        if (cp < 0x80) {
            text += static_cast<char>(cp);
        } else if (cp < 0x800) {
            text += static_cast<char>(0xC0 | (cp >> 6));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (cp >> 12));
            text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (const std::uint8_t code : page) {
        if (code == kPageEndCode) break;
        char32_t cp = asciiStandsForItself(code) ? code : U'\uFFFD';
        for (const auto& c : kPageCharacters)
            if (c.code == code) cp = c.codePoint;
        append(cp);
    }
    return text;
}

}  // namespace meghivo::data
