// mkpicture OUT.ilbm [--preview OUT.png]: draws the invitation picture and writes it as ILBM.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "artwork.h"
#include "ilbm.h"
#include "preview.h"

namespace {

// Returns nothing on success, otherwise an error line; only an open failure adds the errno text,
// while the later check catches failures during write or close.
std::optional<std::string> writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + path + ": " + std::strerror(errno);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return "cannot write " + path;
    return std::nullopt;
}

// preview.png -> preview-tall.png: the second preview sits next to the first.
std::string tallName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // When the last path component has no dot, the suffix is appended, so "out/pic" becomes
    // "out/pic-tall" and "a.b/pic" becomes "a.b/pic-tall".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "-tall";
    return path.substr(0, dot) + "-tall" + path.substr(dot);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Draws the invitation picture and writes it as an IFF ILBM."};
    std::string ilbmPath;
    std::string previewPath;
    app.add_option("output", ilbmPath, "ILBM file to write")->required();
    app.add_option("--preview", previewPath,
                   "also write a PNG preview, and a second one with doubled rows (NAME-tall.png)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // app.exit prints the requested help and returns the exit code.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "mkpicture: " << e.what() << '\n';
        return 2;
    }
    try {
        const picture::IndexedImage image = picture::drawInvitation();
        const picture::Palette& palette = picture::invitationPalette();
        // The ILBM is written first, and a preview is tried only if everything before it
        // succeeded, so error holds the first failure.
        std::optional<std::string> error = writeBytes(ilbmPath, picture::encodeIlbm(image, palette));
        if (!error && !previewPath.empty()) {
            error = picture::writePreviewPng(previewPath, image, palette, 1);
            if (!error) error = picture::writePreviewPng(tallName(previewPath), image, palette, 2);
        }
        if (error) {
            std::cerr << "mkpicture: " << *error << '\n';
            return 1;
        }
    } catch (const std::exception& e) {
        // Drawing or encoding may throw, and the exception is reported here with exit status 1.
        std::cerr << "mkpicture: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
