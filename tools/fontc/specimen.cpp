/*
 * Draws glyph sets into RGB images and writes them as PNG through libpng. renderSpecimen lays the
 * 256 codes out on a 16 by 16 grid, draws hex labels from a built-in digit table and gives the
 * cells of codes that mustBeBlank reports a darker paper. encodeForFont turns UTF-8 text into
 * one-byte font codes, and renderText draws those codes at a smaller scale. Every drawing call
 * goes through fill, which clips each pixel to the image bounds.
 */
#include "specimen.h"

#include <png.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace fontc {
namespace {

constexpr int kScaleX = 4;
constexpr int kScaleY = 8;
constexpr int kCellGap = 6;  // image pixels between chart cells
constexpr int kLabelWidth = 28;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb kBackground{40, 40, 48};
constexpr Rgb kCellPaper{72, 24, 104};  // the text window's purple
constexpr Rgb kBlankPaper{52, 36, 64};  // cells the program keeps dark
constexpr Rgb kInk{255, 255, 255};
constexpr Rgb kLabelInk{200, 200, 120};

// 3 x 5 hex digits for the chart labels, so a broken font still gets readable labels.
constexpr std::uint16_t kLabelDigits[16] = {
    0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249,
    0x7BEF, 0x7BCF, 0x7BED, 0x6BAE, 0x7927, 0x6B6E, 0x79E7, 0x79E4,
};

void fill(RgbImage& image, int x, int y, int w, int h, Rgb colour) {
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) {
            // Clipping happens per pixel, so a rectangle may lie partly or wholly outside the
            // image.
            if (xx < 0 || yy < 0 || xx >= image.width || yy >= image.height) continue;
            // Pixels are three bytes each, in rows of width * 3 bytes.
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(yy) * image.width + xx) * 3];
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
}

RgbImage blank(int width, int height, Rgb colour) {
    // The buffer is sized first, then fill paints every pixel with the background.
    RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    fill(image, 0, 0, width, height, colour);
    return image;
}

// Each entry holds fifteen bits, with row r and column c at bit 14 - 3r - c, so bit 14 is the
// top-left dot; each dot is a 3 x 3 square, making a label 9 x 15 pixels.
void drawLabel(RgbImage& image, int x, int y, int digit) {
    constexpr int dot = 3;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            if (kLabelDigits[digit] & (1 << (14 - r * 3 - c)))
                fill(image, x + c * dot, y + r * dot, dot, dot, kLabelInk);
}

void drawGlyph(RgbImage& image, const Glyph& glyph, int x, int y, int sx, int sy, Rgb paper) {
    // Paper is laid down first, then lit pixels are painted over it in ink.
    fill(image, x, y, kGlyphColumns * sx, kGlyphRows * sy, paper);
    for (int r = 0; r < kGlyphRows; ++r)
        for (int c = 0; c < kGlyphColumns; ++c)
            if (glyph[r] & (0x80 >> c)) fill(image, x + c * sx, y + r * sy, sx, sy, kInk);
}

}  // namespace

RgbImage renderSpecimen(const GlyphSet& glyphs) {
    // cellW = 8 * 4 + 6 = 38 and cellH = 10 * 8 + 6 = 86, so the image is 28 + 608 + 6 = 642
    // pixels wide and 28 + 1376 + 6 = 1410 pixels high.
    const int cellW = kGlyphColumns * kScaleX + kCellGap;
    const int cellH = kGlyphRows * kScaleY + kCellGap;
    RgbImage image =
        blank(kLabelWidth + 16 * cellW + kCellGap, kLabelWidth + 16 * cellH + kCellGap, kBackground);
    for (int i = 0; i < 16; ++i) {
        // Centres each label on its cell: (38 - 9) / 2 = 14 pixels in for the column labels, (86 -
        // 15) / 2 = 35 down for the row labels.
        drawLabel(image, kLabelWidth + i * cellW + (cellW - 9) / 2, 8, i);
        drawLabel(image, 10, kLabelWidth + i * cellH + (cellH - 15) / 2, i);
    }
    for (int code = 0; code < kGlyphCount; ++code) {
        // The glyph is inset by half the gap; code 0x41 sits at column 1 and row 4, so x = 28 + 38
        // + 3 = 69 and y = 28 + 344 + 3 = 375.
        const int x = kLabelWidth + (code % 16) * cellW + kCellGap / 2;
        const int y = kLabelWidth + (code / 16) * cellH + kCellGap / 2;
        drawGlyph(image, glyphs[code], x, y, kScaleX, kScaleY, mustBeBlank(code) ? kBlankPaper : kCellPaper);
    }
    return image;
}

RgbImage renderText(const GlyphSet& glyphs, const std::vector<std::string>& lines) {
    constexpr int sx = 2, sy = 5, margin = 16;
    // Starting at 1 keeps the width above zero when there are no lines or all lines are empty.
    std::size_t columns = 1;
    for (const std::string& line : lines) columns = std::max(columns, line.size());
    RgbImage image = blank(static_cast<int>(columns) * kGlyphColumns * sx + 2 * margin,
                           static_cast<int>(lines.size()) * kGlyphRows * sy + 2 * margin, kCellPaper);
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::size_t c = 0; c < lines[l].size(); ++c)
            drawGlyph(image, glyphs[static_cast<unsigned char>(lines[l][c])],
                      margin + static_cast<int>(c) * kGlyphColumns * sx,
                      margin + static_cast<int>(l) * kGlyphRows * sy, sx, sy, kCellPaper);
    return image;
}

std::string encodeForFont(const std::string& utf8) {
    struct Mapping {
        char32_t from;
        char to;
    };
    static constexpr Mapping hungarian[] = {
        {U'Á', '\xC1'}, {U'É', '\xC9'}, {U'Í', '\xCD'}, {U'Ó', '\xD3'}, {U'Ő', '\xD5'}, {U'Ö', '\xD6'},
        {U'Ű', '\xDB'}, {U'Ü', '\xDC'}, {U'á', '\xE1'}, {U'é', '\xE9'}, {U'í', '\xED'}, {U'ó', '\xF3'},
        {U'ő', '\xF5'}, {U'ö', '\xF6'}, {U'ű', '\xFB'}, {U'ü', '\xFC'}, {U'ú', '\x84'}, {U'Ú', '\x85'},
        {U'—', '-'},    {U'–', '-'},    {U'│', '\xB3'}, {U'┤', '\xB4'}, {U'┐', '\xBF'}, {U'└', '\xC0'},
        {U'┬', '\xC2'}, {U'├', '\xC3'}, {U'─', '\xC4'}, {U'┼', '\xC5'}, {U'┘', '\xD9'}, {U'┌', '\xDA'},
        {U'•', '\xF9'}, {U'·', '\xFA'}, {U'↓', '\x5C'}, {U'█', '\x7C'},
    };
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        // The escape needs two hex digits after the backslash and x; "\x4" at the end of the text,
        // or "\xZ1", is taken as plain characters.
        if (utf8.compare(i, 2, "\\x") == 0 && i + 4 <= utf8.size() &&
            std::isxdigit(static_cast<unsigned char>(utf8[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(utf8[i + 3]))) {
            out += static_cast<char>(std::stoi(utf8.substr(i + 2, 2), nullptr, 16));
            i += 4;
            continue;
        }
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The length comes from the lead byte alone; a stray continuation byte (0x80 to 0xBF) is
        // taken as a one-byte character.
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text keeps only its lead byte, which then maps to
        // '?'.
        if (i + length > utf8.size()) length = 1;
        // For "é", the bytes C3 A9 give 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9, which the
        // table maps to code 0xE9.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        // Printable ASCII passes through unchanged and never reaches the table.
        if (point >= 0x20 && point < 0x7F) {
            out += static_cast<char>(point);
            continue;
        }
        char mapped = '?';
        // Linear search of the table; a code point with no entry keeps '?'.
        for (const Mapping& m : hungarian)
            if (m.from == point) mapped = m.to;
        out += mapped;
    }
    return out;
}

std::string writePng(const std::string& path, const RgbImage& image) {
    // The unique_ptr closes the file on every return, including the error path taken after setjmp.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return "cannot open for writing";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "out of memory";
    }
    // libpng longjmps back here on error; the structs are freed and the reason is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "libpng failed to write";
    }
    png_init_io(png, file.get());
    // 8-bit RGB matches the three-byte pixel layout of RgbImage.
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, &image.pixels[static_cast<std::size_t>(y) * image.width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return {};
}

}  // namespace fontc
