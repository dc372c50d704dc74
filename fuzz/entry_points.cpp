#include "entry_points.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "card/module_layout.h"
#include "card/module_loader.h"
#include "data/embedded.h"
#include "font_source.h"
#include "host/module_check.h"
#include "host/music_box.h"
#include "host/own_module.h"
#include "host/script.h"
#include "machine/machine.h"
#include "page_compiler.h"
#include "screen/picture.h"

namespace meghivo::fuzz {

namespace {

// The front end turns away anything shorter than the 15-instrument header.
constexpr std::size_t kSmallestModule_bytes = card::modfile::kUntaggedHeaderBytes;
constexpr double kPlay_seconds = 2.0;
constexpr double kStep_seconds = 0.25;

class SilentConsole final : public machine::Console {
public:
    void write(std::string_view) override {}
};

std::string_view asText(std::span<const std::uint8_t> input) {
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// A harness fault, not a finding: stop loudly so it is never mistaken for a clean run.
[[noreturn]] void harnessFailure(const char* what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

// An in-memory file with a path DOS can open, so the loader reads the input as it would a
// module on disk without touching the file system.
class MemoryFile {
public:
    explicit MemoryFile(std::span<const std::uint8_t> bytes) : fd_(memfd_create("module", MFD_CLOEXEC)) {
        if (fd_ < 0) harnessFailure("memfd_create failed");
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) harnessFailure("writing the in-memory file failed");
            done += static_cast<std::size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

pagec::Font embeddedFont() {
    pagec::Font font;
    const auto bytes = data::font();
    std::copy_n(bytes.begin(), std::min(bytes.size(), font.bitmap.size()), font.bitmap.begin());
    return font;
}

}  // namespace

void runModule(std::span<const std::uint8_t> input) {
    const MemoryFile file(input);
    // The front ends' check first: from the file and from its bytes it must say the same.
    const host::ModuleCheck fromFile = host::checkModuleFile(file.path());
    const host::ModuleCheck fromBytes = host::checkModuleHeader(input, input.size());
    if (fromFile.playable != fromBytes.playable || fromFile.missing_bytes != fromBytes.missing_bytes ||
        fromFile.line(file.path()) != fromBytes.line(file.path()))
        harnessFailure("the module check differs between the file and its bytes");
    if (input.size() < kSmallestModule_bytes) return;
    // The loader still meets every input: the embedded module is never checked.

    // The same steps as the offline renderer, minus the WAV file.
    host::MusicBox box(file.path());
    const auto start = box.start(file.path(), static_cast<std::uint32_t>(input.size()));
    if (start == player::Music::Start::NoCard) harnessFailure("the emulated card did not answer");
    if (box.music.loader.status() == card::LoadStatus::OpenFailed)
        harnessFailure("the in-memory module could not be opened");
    if (start != player::Music::Start::Ready) return;
    box.music.startPlayback();
    const double pitRate = machine::IntervalTimer::kInputClock_hz;
    const auto end_pit = static_cast<std::uint64_t>(kPlay_seconds * pitRate);
    const auto step_pit = static_cast<std::uint64_t>(kStep_seconds * pitRate);
    for (std::uint64_t t = 0; t < end_pit;) {
        t = std::min(end_pit, t + step_pit);
        box.timeline.advanceTo(t, nullptr);
    }
    // The player's 1000 Hz timer runs whatever the module says.
    if (box.timeline.interruptCount() < 1900) harnessFailure("the player's timer did not run");
    box.music.shutDown();
    if (box.pc.dos.blocksInUse() != 0 || box.pc.dos.openFiles() != 0)
        harnessFailure("DOS blocks or files left behind");
}

void runPicture(std::span<const std::uint8_t> input) {
    SilentConsole console;
    machine::MachineConfig config;
    config.cardPort.reset();
    machine::Machine pc(config, console);
    screen::PlanarScreen planar(pc.bus, pc.vga);
    screen::PictureDecoder decoder(planar);
    screen::Palette palette{};
    decoder.decodePicture(input, palette);
    // Six bits a component is all the DAC takes.
    for (const std::uint8_t c : palette) {
        if (c > 63) harnessFailure("palette component wider than six bits");
    }
}

// Byte 0 of a pages input: 0..10 compile the rest as that page and draw the result;
// 11 read the rest as a font; 12 draw the rest as a compiled page; 13..255 compile the rest
// as entry (byte 0), which has no page and must be refused.
void runPages(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    const unsigned mode = input[0];
    const std::string_view text = asText(input.subspan(1));
    const pagec::Font font = embeddedFont();
    if (mode == 11) {
        const pagec::FontResult result = pagec::parseFont(text);
        if (result.font) {
            (void)pagec::litGlyphs(*result.font);
        } else if (result.error.message.empty()) {
            harnessFailure("font refused without a message");
        }
        return;
    }
    if (mode == 12) {
        (void)pagec::renderPreview(input.subspan(1), font);
        return;
    }
    const pagec::CompileResult result = pagec::compilePage(mode, text, pagec::litGlyphs(font));
    if (mode >= pagec::kEntryCount && result.ok)
        harnessFailure("a page compiled for an entry that does not exist");
    if (!result.ok) {
        if (result.error.message.empty()) harnessFailure("page refused without a message");
        return;
    }
    if (result.bytes.empty() || result.bytes.back() != pagec::kPageEnd)
        harnessFailure("compiled page not closed");
    const auto preview = pagec::renderPreview(result.bytes, font);
    if (preview.size() != pagec::kBufferBytes) harnessFailure("preview is not one text buffer");
}

void runScript(std::span<const std::uint8_t> input) {
    const host::ScriptParse parse = host::parseScript(asText(input), "fuzz");
    if (parse.error) {
        // The message goes to the terminal as one line.
        if (parse.error->find('\n') != std::string::npos) harnessFailure("script error spans lines");
        // Echoed words are escaped: nothing in the line may drive the terminal.
        if (std::any_of(parse.error->begin(), parse.error->end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            harnessFailure("script error holds a control character");
        if (!parse.events.empty()) harnessFailure("events kept from a refused script");
        return;
    }
    for (const host::ScriptEvent& e : parse.events) {
        if (e.kind == host::ScriptEvent::Kind::Move && (e.x < 0 || e.x > 639 || e.y < 0 || e.y > 200)) {
            harnessFailure("a move outside the screen was accepted");
        }
        if (e.kind == host::ScriptEvent::Kind::Button && (e.button < 0 || e.button > 1)) {
            harnessFailure("a button other than left or right was accepted");
        }
        if (e.kind == host::ScriptEvent::Kind::Wheel && (e.notches < -100 || e.notches > 100))
            harnessFailure("a wheel turn out of range was accepted");
    }
    const bool ordered = std::is_sorted(parse.events.begin(), parse.events.end(),
                                        [](const auto& a, const auto& b) { return a.pass < b.pass; });
    if (!ordered) harnessFailure("events out of pass order");
}

void runFont(std::span<const std::uint8_t> input) {
    const auto parsed = fontc::parseFontSource(asText(input));
    if (const auto* error = std::get_if<fontc::ParseError>(&parsed)) {
        if (error->message.empty() || error->line < 0)
            harnessFailure("font refused without a message or line");
        return;
    }
    const auto& glyphs = std::get<fontc::GlyphSet>(parsed);
    const fontc::FontTable table = fontc::buildFontTable(glyphs);
    for (int code = 0; code < fontc::kGlyphCount; ++code) {
        for (int row = 0; row < fontc::kGlyphRows; ++row) {
            if (table[static_cast<std::size_t>(256 * row + code)] !=
                glyphs[static_cast<std::size_t>(code)][static_cast<std::size_t>(row)]) {
                harnessFailure("font table does not hold the parsed glyph");
            }
        }
    }
}

void runExecutable(std::span<const std::uint8_t> input) {
    const host::ReadAt read = [input](std::uint64_t offset, void* out, std::size_t count) {
        if (offset > input.size() || count > input.size() - offset) return false;
        std::memcpy(out, input.data() + offset, count);
        return true;
    };
    const auto distance =
        host::movedSectionDistance(read, input.size(), data::kModuleSectionName, kExecutableModule_bytes);
    // A section found must lie wholly inside the file.
    if (distance && (*distance < kExecutableModule_bytes || *distance > input.size()))
        harnessFailure("module section outside the file");
    // A loadable part's build, read the same way before the part is loaded.
    const auto build = host::sectionText(read, input.size(), ".meghivo.build", 256);
    if (build && build->size() > 256) harnessFailure("section text longer than its bound");
}

}  // namespace meghivo::fuzz
