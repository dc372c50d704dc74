// fontc: compiles the font source into the 2560-byte table, or renders it for review.
//   fontc FONT.txt OUT.bin
//   fontc --specimen OUT.png FONT.txt
//   fontc --sample OUT.png FONT.txt LINE...   (UTF-8 lines, white on purple)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "font_source.h"
#include "specimen.h"

namespace {

// The same status serves usage errors, font load failures and write failures; success is 0.
constexpr int kExitFault = 2;

int usage() {
    std::fprintf(stderr, "usage: fontc FONT.txt OUT.bin | fontc --specimen OUT.png FONT.txt |"
                         " fontc --sample OUT.png FONT.txt LINE...\n");
    return kExitFault;
}

// Prints its own diagnostics to stderr, so callers only map nullopt to kExitFault; parse faults
// print as path:line: message.
std::optional<fontc::GlyphSet> loadFont(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        std::fprintf(stderr, "%s: is a directory, expected the font source\n", path.c_str());
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open for reading\n", path.c_str());
        return std::nullopt;
    }
    std::ostringstream text;
    // The whole file is read in binary, so CR bytes reach parseFontSource, which strips them
    // itself.
    text << in.rdbuf();
    auto parsed = fontc::parseFontSource(text.str());
    if (const auto* error = std::get_if<fontc::ParseError>(&parsed)) {
        std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), error->line, error->message.c_str());
        return std::nullopt;
    }
    return std::get<fontc::GlyphSet>(parsed);
}

int writeImage(const std::string& path, const fontc::RgbImage& image) {
    const std::string failure = fontc::writePng(path, image);
    // writePng reports success with an empty string and failure with the reason.
    if (failure.empty()) return 0;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), failure.c_str());
    return kExitFault;
}

}  // namespace

int main(int argc, char** argv) {
    // args skips the program name, so args[0] is the first real argument.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--specimen") {
        const auto glyphs = loadFont(args[2]);
        return glyphs ? writeImage(args[1], fontc::renderSpecimen(*glyphs)) : kExitFault;
    }
    // --sample with no LINE arguments still writes an image: renderText gives a 48 x 32 image that
    // holds only the margin.
    if (args.size() >= 3 && args[0] == "--sample") {
        const auto glyphs = loadFont(args[2]);
        if (!glyphs) return kExitFault;
        std::vector<std::string> lines;
        for (std::size_t i = 3; i < args.size(); ++i) lines.push_back(fontc::encodeForFont(args[i]));
        return writeImage(args[1], fontc::renderText(*glyphs, lines));
    }
    // Any other argument count, or an option that is not recognised, falls through to usage.
    if (args.size() != 2 || args[0].starts_with("--")) return usage();

    const auto glyphs = loadFont(args[0]);
    if (!glyphs) return kExitFault;
    const fontc::FontTable table = fontc::buildFontTable(*glyphs);
    std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    out.close();
    // The stream is checked after close, so a failure to open, write or flush all end in the same
    // error.
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", args[1].c_str());
        return kExitFault;
    }
    return 0;
}
