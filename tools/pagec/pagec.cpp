// pagec: compiles the eleven text pages.
// usage: pagec --font FONT.txt --pages DIR --out OUT.bin [--report] [--preview-dir DIR]
#include <CLI/CLI.hpp>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "page_compiler.h"

namespace fs = std::filesystem;
using namespace meghivo::pagec;

namespace {

// The exit status for any failure: bad arguments, unreadable inputs, a page that fails to compile,
// or a failed write.
constexpr int kInputError = 2;

// Binary mode passes the bytes to compilePage unchanged, so any carriage return in a source
// reaches the compiler, which rejects it.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // Reaching end of file sets eofbit and failbit but not badbit, so only a real read error is
    // reported here.
    if (in.bad()) return std::nullopt;
    return text;
}

int report(const fs::path& file, const Diagnostic& problem) {
    std::fprintf(stderr, "%s:%u: %s\n", file.string().c_str(), problem.line, problem.message.c_str());
    return kInputError;
}

// Writes the page as the window would show it: 640 x 600, the first 16 lines (what is
// visible before scrolling) on a lighter ground than the rest.
bool writePreview(const fs::path& path, const std::vector<std::uint8_t>& buffer) {
    constexpr unsigned kWidth = 640;
    constexpr unsigned kHeight = 600;
    // 16 visible text lines times the 10-pixel cell height.
    constexpr unsigned kWindowRows = 160;
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    std::vector<png_byte> row(kWidth * 3);
    // On an error libpng jumps back to this setjmp with a nonzero value, skipping the writing so
    // that ok stays false while the structures are still destroyed and the file closed.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (unsigned y = 0; y < kHeight; ++y) {
            for (unsigned x = 0; x < kWidth; ++x) {
                // Bit 7 is the leftmost pixel: x = 10 reads byte 1 of the row, shifted right by 5.
                const bool lit = (buffer[y * kRowBytes + x / 8] >> (7 - x % 8)) & 1;
                const bool inWindow = y < kWindowRows;
                row[3 * x + 0] = lit ? 255 : (inWindow ? 16 : 0);
                row[3 * x + 1] = lit ? 240 : (inWindow ? 24 : 0);
                row[3 * x + 2] = lit ? 160 : (inWindow ? 72 : 40);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // A failing fclose, which can mean unflushed data was lost, also counts as failure.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Compiles the text pages of the invitation"};
    std::string fontPath;
    std::string pagesDir;
    std::string outPath;
    std::string previewDir;
    bool printReport = false;
    app.add_option("--font", fontPath, "font source (font.txt)")->required();
    app.add_option("--pages", pagesDir, "folder of the eleven page sources")->required();
    app.add_option("--out", outPath, "compiled pages, back to back")->required();
    app.add_flag("--report", printReport, "print each page's figures");
    app.add_option("--preview-dir", previewDir, "write a PNG of every page here");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "pagec: %s\n", error.what());
        return kInputError;
    }

    const auto fontText = readFile(fontPath);
    if (!fontText) return report(fontPath, {0, "cannot read font"});
    // The font must parse before any page, because compilePage rejects characters whose glyph has
    // no lit pixel.
    const FontResult font = parseFont(*fontText);
    if (!font.font) return report(fontPath, font.error);
    const GlyphSet glyphs = litGlyphs(*font.font);

    std::vector<std::uint8_t> all;
    std::vector<std::vector<std::uint8_t>> pages;
    // Pages compile in entry order; the first failure stops with a diagnostic before the output
    // file is opened.
    for (unsigned entry = 0; entry < kEntryCount; ++entry) {
        const fs::path file = fs::path(pagesDir) / kPages[entry].fileName;
        const auto source = readFile(file);
        if (!source) return report(file, {0, "cannot read page source"});
        const CompileResult page = compilePage(entry, *source, glyphs);
        if (!page.ok) return report(file, page.error);
        if (printReport) {
            std::printf("%2u %-26s %5zu bytes %2u line feeds, widest %2u columns (line %2u), maxScroll %5u\n",
                        entry, std::string(kPages[entry].fileName).c_str(), page.bytes.size(),
                        page.stats.lineFeeds, page.stats.widestColumns, page.stats.widestLine,
                        page.stats.maxScroll);
        }
        // Pages are stored back to back, each already closed by 0xFF.
        all.insert(all.end(), page.bytes.begin(), page.bytes.end());
        // Each page is also kept on its own, so previews can be rendered without splitting the
        // combined bytes.
        pages.push_back(page.bytes);
    }

    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    // Closing flushes the stream, so checking the stream afterwards also catches a failed final
    // write.
    out.close();
    if (!out) return report(outPath, {0, "cannot write output"});

    if (!previewDir.empty()) {
        std::error_code ignored;
        // The error is ignored because a missing directory makes writePreview's fopen fail, and
        // that failure is reported below.
        fs::create_directories(previewDir, ignored);
        for (unsigned entry = 0; entry < kEntryCount; ++entry) {
            // 03-hu-rules.txt becomes 03-hu-rules.png.
            fs::path png = fs::path(previewDir) / kPages[entry].fileName;
            png.replace_extension(".png");
            // Previews come after the output is written, so a failed preview still returns
            // kInputError but leaves the output file in place.
            if (!writePreview(png, renderPreview(pages[entry], *font.font))) {
                return report(png, {0, "cannot write preview"});
            }
        }
    }
    return 0;
}
