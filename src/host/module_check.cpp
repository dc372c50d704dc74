#include "host/module_check.h"

#include "host/console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace meghivo::host {

namespace {

// The two header layouts the loader knows.
constexpr std::size_t kTaggedHeader_bytes = 1084;
constexpr std::size_t kTagOffset = 1080;
constexpr std::size_t kUntaggedHeader_bytes = 600;
constexpr std::size_t kRecordsOffset = 20;
constexpr std::size_t kRecord_bytes = 30;
constexpr std::size_t kPatternRow_bytes = 64 * 4;  // 64 rows of one channel's 4-byte cells

struct Layout {
    std::size_t header_bytes;
    std::size_t instruments;
    std::size_t channels;
};
constexpr Layout kUntagged{kUntaggedHeader_bytes, 15, 4};

// The loader's tag table; any other four bytes mean the 15-instrument layout.
constexpr std::array<std::pair<std::string_view, std::size_t>, 5> kTags{{
    {"M.K.", 4},
    {"FLT4", 4},
    {"6CHN", 6},
    {"8CHN", 8},
    {"OCTA", 8},
}};

std::size_t word(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::size_t>(b[at]) << 8 | b[at + 1];
}

bool startsWith(std::span<const std::uint8_t> b, std::size_t at, std::string_view text) {
    if (b.size() < at + text.size()) return false;
    return std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// Other trackers' files, told by their own signatures.
std::optional<std::string_view> foreignFormat(std::span<const std::uint8_t> b) {
    if (startsWith(b, 0, "Extended Module: ")) return "an XM module";
    if (startsWith(b, 44, "SCRM")) return "an S3M module";
    if (startsWith(b, 0, "IMPM")) return "an IT module";
    return std::nullopt;
}

// What a tracker could have written: a song length the order list holds, pattern numbers a
// 15-instrument tracker had, sample records in range. Random bytes fail at once.
bool plausibleRecords(std::span<const std::uint8_t> b, const Layout& layout, std::size_t patternLimit) {
    const std::size_t songLengthAt = kRecordsOffset + layout.instruments * kRecord_bytes;
    const std::uint8_t songLength = b[songLengthAt];
    if (songLength < 1 || songLength > 128) return false;
    for (std::size_t i = 0; i < 128; ++i) {
        if (b[songLengthAt + 2 + i] >= patternLimit) return false;
    }
    for (std::size_t i = 0; i < layout.instruments; ++i) {
        const std::size_t r = kRecordsOffset + i * kRecord_bytes;
        if (b[r + 24] > 15 || b[r + 25] > 64) return false;
    }
    return true;
}

// Bytes of the patterns: as many as the highest of all 128 order entries asks for.
std::uint64_t patternBytes(std::span<const std::uint8_t> b, const Layout& layout) {
    const std::size_t ordersAt = kRecordsOffset + layout.instruments * kRecord_bytes + 2;
    const std::uint8_t highest = *std::max_element(b.begin() + static_cast<std::ptrdiff_t>(ordersAt),
                                                   b.begin() + static_cast<std::ptrdiff_t>(ordersAt + 128));
    return (highest + 1u) * layout.channels * kPatternRow_bytes;
}

// Header, patterns and every sample's bytes, as the loader reads them one after another.
std::uint64_t expectedSize(std::span<const std::uint8_t> b, const Layout& layout) {
    std::uint64_t total = layout.header_bytes + patternBytes(b, layout);
    for (std::size_t i = 0; i < layout.instruments; ++i)
        total += 2 * word(b, kRecordsOffset + i * kRecord_bytes + 22);
    return total;
}

ModuleCheck refused(std::string problem, std::uint64_t size) {
    ModuleCheck c;
    c.problem = std::move(problem);
    c.size_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
    return c;
}

ModuleCheck playable(std::span<const std::uint8_t> b, const Layout& layout, std::uint64_t size) {
    ModuleCheck c;
    c.playable = true;
    c.size_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
    const std::uint64_t expected = expectedSize(b, layout);
    if (expected > size) c.missing_bytes = static_cast<std::uint32_t>(expected - size);
    return c;
}

}  // namespace

std::string ModuleCheck::line(const std::string& path) const {
    if (!playable) return "module '" + printable(path) + "': " + problem;
    if (missing_bytes == 0) return {};
    return "module '" + printable(path) + "' is cut short: " + std::to_string(missing_bytes) +
           (missing_bytes == 1 ? " byte" : " bytes") + " missing, playing what is there";
}

ModuleCheck checkModuleHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    head = head.first(std::min<std::size_t>(head.size(), fileSize));
    if (head.size() < kUntaggedHeader_bytes) return refused("too short for a module header", fileSize);
    if (head.size() >= kTaggedHeader_bytes) {
        for (const auto& [tag, channels] : kTags) {
            if (startsWith(head, kTagOffset, tag))
                return playable(head, Layout{kTaggedHeader_bytes, 31, channels}, fileSize);
        }
    }
    if (const auto format = foreignFormat(head))
        return refused("not a ProTracker module (" + std::string(*format) + ")", fileSize);
    // No tag the loader knows: a 15-instrument module, with its patterns behind the header.
    if (plausibleRecords(head, kUntagged, 64) &&
        fileSize >= kUntaggedHeader_bytes + patternBytes(head, kUntagged))
        return playable(head, kUntagged, fileSize);
    // A tracker's header with a tag the loader does not know: say so rather than guess.
    if (head.size() >= kTaggedHeader_bytes &&
        plausibleRecords(head, Layout{kTaggedHeader_bytes, 31, 4}, 128) &&
        std::all_of(head.begin() + kTagOffset, head.begin() + kTagOffset + 4,
                    [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; })) {
        return refused("a module with the tag '" +
                           std::string(reinterpret_cast<const char*>(head.data()) + kTagOffset, 4) +
                           "', which this player does not know",
                       fileSize);
    }
    return refused("not a ProTracker module", fileSize);
}

std::optional<std::string> moduleFileProblem(const std::string& path, std::uint32_t moduleSize,
                                             std::uintmax_t& fileSize) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A link loop or a folder that cannot be searched: the system's own words.
    if (status.type() == std::filesystem::file_type::not_found) return "no such file";
    if (ec) return ec.message();
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    fileSize = std::filesystem::file_size(path, ec);
    if (ec) return ec.message();
    if (fileSize > 0xFFFFFFFFu) return "too large";
    if (fileSize < std::max<std::uintmax_t>(moduleSize, kUntaggedHeader_bytes))
        return "too short for a module header";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::strerror(errno);
    std::fclose(f);
    return std::nullopt;
}

ModuleCheck checkModuleFile(const std::string& path) {
    std::uintmax_t size = 0;
    if (auto problem = moduleFileProblem(path, 0, size)) return refused(std::move(*problem), size);
    std::array<std::uint8_t, kTaggedHeader_bytes> head{};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return refused("cannot be opened", size);
    const std::size_t got = std::fread(head.data(), 1, head.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return refused("cannot be read", size);
    return checkModuleHeader(std::span(head).first(got), size);
}

}  // namespace meghivo::host
