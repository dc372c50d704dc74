// mkicon SIZE OUT.png: the desktop icon, the initial of the gadget bar's logo in its own
// lettering, in the colour of the gadget labels, outlined in black on the bar's colour.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "artwork.h"
#include "lettering.h"
#include "preview.h"

int main(int argc, char** argv) {
    int size = 0;
    try {
        size = argc == 3 ? std::stoi(argv[1]) : 0;
    } catch (const std::exception&) {}
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: mkicon SIZE OUT.png (SIZE 16..1024)\n");
        return 2;
    }
    using namespace picture;
    const Lettering& font = logoLettering();
    constexpr std::string_view Initial = "B";
    // The letter fills about two thirds of the height; the rim and border grow with the size.
    const int rim = std::max(1, size / 64);
    const Scale scale{size * 2 / 3 / font.height, size * 2 / 3 / font.height};
    const int width = textWidth(font, Initial, scale);
    const int height = font.height * scale.y;
    const int x0 = (size - width) / 2;
    const int y0 = (size - height) / 2;

    IndexedImage face(size, size, 0);
    forEachTextPixel(font, Initial, x0, y0, scale, [&](int x, int y) { face.set(x, y, 1); });
    IndexedImage icon(size, size, Bar);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool near = false;
            for (int dy = -rim; dy <= rim && !near; ++dy)
                for (int dx = -rim; dx <= rim && !near; ++dx)
                    near = face.contains(x + dx, y + dy) && face.at(x + dx, y + dy) != 0;
            const bool border = x < rim || y < rim || x >= size - rim || y >= size - rim;
            if (face.at(x, y) != 0)
                icon.set(x, y, Label);
            else if (near || border)
                icon.set(x, y, Black);
        }
    if (const auto error = writePreviewPng(argv[2], icon, invitationPalette())) {
        std::fprintf(stderr, "mkicon: %s\n", error->c_str());
        return 1;
    }
    return 0;
}
