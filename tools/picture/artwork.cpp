#include "artwork.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "lettering.h"

namespace picture {

namespace {

constexpr int kHorizon = 104;  // where the floor grid meets the sky
constexpr int kBarTop = 166;
constexpr int kUpperRowLast = 182;  // gadget rows as the mouse selects them
constexpr int kLeftColumnLast = 253;
constexpr int kMiddleColumnLast = 467;
constexpr double kRowAspect = 2.4;  // a row is this many times as tall as a column is wide

// 8x8 ordered dither thresholds 0..63: evenly spread dots at any density.
constexpr std::uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

bool dither(int x, int y, int level64) { return kBayer8[y & 7][x & 7] < level64; }

// Deterministic scatter for the sparkles: the picture must come out identical every build.
std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

void drawSky(IndexedImage& img) {
    // Pattern density thins out from the top edge: a gradient made of dot density.
    constexpr int kFadeRows = 44;
    for (int y = 0; y < kFadeRows; ++y) {
        const int level = 36 * (kFadeRows - y) / kFadeRows;
        for (int x = 0; x < kPictureWidth; ++x)
            if (dither(x, y, level)) img.set(x, y, BackgroundPattern);
    }
    // Sparse sparkles; one in eight is a small cross.
    for (int y = 8; y < kHorizon - 6; ++y)
        for (int x = 0; x < kPictureWidth; ++x) {
            const std::uint32_t h = hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            if (h % 900 != 0) continue;
            img.set(x, y, BackgroundPattern);
            if ((h >> 16) % 8 == 0) {
                img.set(x - 1, y, BackgroundPattern);
                img.set(x + 1, y, BackgroundPattern);
                img.set(x, y - 1, BackgroundPattern);
                img.set(x, y + 1, BackgroundPattern);
            }
        }
}

void drawSun(IndexedImage& img) {
    constexpr int kCentreX = kPictureWidth / 2;
    constexpr double kRadius = 84.0;
    const double radiusRows = kRadius / kRowAspect;
    for (int y = kHorizon - static_cast<int>(radiusRows); y < kHorizon; ++y) {
        const double dy = (kHorizon - y) / radiusRows;
        if (dy >= 1.0) continue;
        const int d = kHorizon - y;
        // Cuts through the lower half, wider towards the horizon.
        if (d < 22 && d % 6 < (22 - d) / 6) continue;
        const double half = kRadius * std::sqrt(1.0 - dy * dy);
        for (int x = kCentreX - static_cast<int>(half); x <= kCentreX + static_cast<int>(half); ++x)
            img.set(x, y, BackgroundPattern);
    }
}

void drawFloor(IndexedImage& img) {
    constexpr int kCentreX = kPictureWidth / 2;
    constexpr int kDepth = kWindowLastRow - kHorizon;
    for (int x = 0; x < kPictureWidth; ++x) img.set(x, kHorizon, BackgroundPattern);
    // Cross lines recede towards the horizon until they would crowd into neighbouring rows.
    int farLine = kWindowLastRow + 1;
    for (int k = 0;; ++k) {
        const int y = kHorizon + static_cast<int>(std::lround(kDepth * 5.0 / (k + 5)));
        if (k > 0 && farLine - y < 2) break;
        for (int x = 0; x < kPictureWidth; ++x) img.set(x, y, BackgroundPattern);
        farLine = y;
    }
    // Beyond the last line the floor dissolves into haze that thickens towards the horizon.
    for (int y = kHorizon + 1; y < farLine; ++y) {
        const int level = 40 * (farLine - y) / (farLine - kHorizon);
        for (int x = 0; x < kPictureWidth; ++x)
            if (dither(x, y, level)) img.set(x, y, BackgroundPattern);
    }
    // Rails run out of the haze and converge on the centre of the horizon.
    constexpr int kRailSpacing = 72;
    for (int i = -14; i <= 14; ++i) {
        int previousX = 0;
        for (int y = farLine; y <= kWindowLastRow; ++y) {
            const int x =
                kCentreX + static_cast<int>(std::lround(1.0 * i * kRailSpacing * (y - kHorizon) / kDepth));
            const int from = y == farLine ? x : std::min(previousX, x);
            const int to = y == farLine ? x : std::max(previousX, x);
            for (int xx = from; xx <= to; ++xx) img.set(xx, y, BackgroundPattern);
            previousX = x;
        }
    }
}

void drawLogo(IndexedImage& img) {
    const Lettering& font = logoLettering();
    constexpr std::string_view kWord = "BITFALVA";
    const Scale scale{14, 4};
    const int width = textWidth(font, kWord, scale);
    const int x0 = (kPictureWidth - width) / 2;
    const int y0 = kBarTop + 3;
    // The glyphs at one pixel a cell first, to see which corners of each cell are outer ones.
    IndexedImage cells(textWidth(font, kWord) + 2, font.height + 2, 0);
    forEachTextPixel(font, kWord, 1, 1, {}, [&](int x, int y) { cells.set(x, y, 1); });
    auto cellLit = [&](int c, int r) { return cells.contains(c, r) && cells.at(c, r) != 0; };
    IndexedImage mask(kPictureWidth, kPictureHeight, 0);
    // Outer corners are cut on the diagonal, which turns the blocks into a bevelled logo face.
    constexpr double kCutColumns = 7.0, kCutRows = 3.0;
    for (int r = 1; r <= font.height; ++r)
        for (int c = 1; c < cells.width - 1; ++c) {
            if (!cellLit(c, r)) continue;
            for (int v = 0; v < scale.y; ++v)
                for (int u = 0; u < scale.x; ++u) {
                    bool cut = false;
                    for (int dx : {-1, 1})
                        for (int dy : {-1, 1}) {
                            if (cellLit(c + dx, r) || cellLit(c, r + dy) || cellLit(c + dx, r + dy)) continue;
                            const double fromX = dx < 0 ? u : scale.x - 1 - u;
                            const double fromY = dy < 0 ? v : scale.y - 1 - v;
                            cut = cut || fromX / kCutColumns + fromY / kCutRows < 1.0;
                        }
                    if (!cut) mask.set(x0 + (c - 1) * scale.x + u, y0 + (r - 1) * scale.y + v, 1);
                }
        }

    // Outlined letters: the face in the logo colour inside a one-pixel black rim.
    auto lit = [&](int x, int y) { return mask.contains(x, y) && mask.at(x, y) != 0; };
    for (int y = kBarTop; y < kPictureHeight; ++y)
        for (int x = 0; x < kPictureWidth; ++x) {
            if (lit(x, y)) {
                img.set(x, y, Logo);
            } else if (lit(x - 1, y) || lit(x + 1, y) || lit(x, y - 1) || lit(x, y + 1) ||
                       lit(x - 1, y - 1) || lit(x + 1, y - 1) || lit(x - 1, y + 1) || lit(x + 1, y + 1)) {
                img.set(x, y, Black);
            }
        }
}

void drawButtonFrames(IndexedImage& img) {
    const int columns[3][2] = {{0, kLeftColumnLast},
                               {kLeftColumnLast + 1, kMiddleColumnLast},
                               {kMiddleColumnLast + 1, kPictureWidth - 1}};
    const int rows[2][2] = {{kBarTop, kUpperRowLast}, {kUpperRowLast + 1, kPictureHeight - 1}};
    for (const auto& r : rows)
        for (const auto& c : columns) {
            const int x0 = c[0], x1 = c[1], y0 = r[0], y1 = r[1];
            // Lit from the upper left: a soft shadow inside the lower and right edges, then the groove.
            for (int x = x0 + 1; x < x1; ++x) img.set(x, y1 - 1, Logo);
            for (int y = y0 + 1; y < y1; ++y) img.set(x1 - 1, y, Logo);
            for (int x = x0; x <= x1; ++x) img.set(x, y1, Black);
            for (int y = y0; y <= y1; ++y) img.set(x1, y, Black);
        }
}

struct PlacedLabel {
    const LabelBox* box;
    const Lettering* font;
    Scale scale;
    int x0, y0;
};

// Labels use the doubled-column lettering; the one that cannot fit it takes the compact one.
PlacedLabel placeLabel(const LabelBox& box) {
    PlacedLabel p{&box, &labelLettering(), Scale{2, 1}, 0, 0};
    if (textWidth(*p.font, box.text, p.scale) > box.x1 - box.x0 + 1) {
        p.font = &compactLettering();
        p.scale = Scale{1, 1};
    }
    const int width = textWidth(*p.font, box.text, p.scale);
    const bool rightColumn = box.x0 > kMiddleColumnLast;
    p.x0 = rightColumn ? box.x0 + (box.x1 - box.x0 + 1 - width) / 2 : box.x0 + 2;
    // The upper row shares one top line; a glyph and its shadow end above the groove at 182.
    p.y0 = box.y0 < kUpperRowLast ? kUpperRowLast - p.font->height - 1 : box.y0;
    bool inside = true;
    forEachTextPixel(*p.font, box.text, p.x0, p.y0, p.scale, [&](int x, int y) {
        inside = inside && x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
    });
    if (!inside) throw std::logic_error("label \"" + std::string(box.text) + "\" overflows its box");
    return p;
}

// The logo's rim stops short of the labels, so each word stands on clear ground.
void clearAroundLabels(IndexedImage& img) {
    for (const LabelBox& box : labelBoxes()) {
        const PlacedLabel p = placeLabel(box);
        forEachTextPixel(*p.font, box.text, p.x0, p.y0, p.scale, [&](int x, int y) {
            for (int dy = -1; dy <= 2; ++dy)
                for (int dx = -2; dx <= 3; ++dx)
                    if (img.contains(x + dx, y + dy) && img.at(x + dx, y + dy) == Black)
                        img.set(x + dx, y + dy, Bar);
        });
    }
}

void drawLabels(IndexedImage& img) {
    for (const LabelBox& box : labelBoxes()) {
        const PlacedLabel p = placeLabel(box);
        forEachTextPixel(*p.font, box.text, p.x0 + 1, p.y0 + 1, p.scale,
                         [&](int x, int y) { img.set(x, y, Black); });
        drawText(img, *p.font, box.text, p.x0, p.y0, Label, p.scale);
    }
}

}  // namespace

const Palette& invitationPalette() {
    static const Palette palette = [] {
        Palette p{};
        p[0] = {0, 0, 0};
        p[1] = {19, 5, 22};
        p[2] = {17, 4, 20};
        p[3] = {53, 52, 52};
        p[4] = {22, 13, 25};
        p[5] = {44, 39, 24};
        p[6] = {44, 39, 24};
        p[7] = {24, 16, 27};
        for (int i = 8; i < 16; ++i) p[i] = {45, 25, 34};
        return p;
    }();
    return palette;
}

const std::array<LabelBox, 6>& labelBoxes() {
    static const std::array<LabelBox, 6> boxes{{
        {"competitions", 30, 168, 185, 181},
        {"informations", 285, 168, 438, 181},
        {"program", 493, 172, 602, 183},
        {"when and where", 30, 187, 230, 196},
        {"rules", 285, 187, 360, 196},
        {"english/hungarian", 502, 189, 597, 196},
    }};
    return boxes;
}

IndexedImage drawInvitation() {
    IndexedImage img(kPictureWidth, kPictureHeight, Background);
    drawSky(img);
    drawSun(img);
    drawFloor(img);
    for (int x = 0; x < kPictureWidth; ++x) img.set(x, kBarLineRow, Black);
    img.fillRect(0, kBarTop, kPictureWidth - 1, kPictureHeight - 1, Bar);
    drawLogo(img);
    clearAroundLabels(img);
    drawButtonFrames(img);
    drawLabels(img);
    return img;
}

}  // namespace picture
