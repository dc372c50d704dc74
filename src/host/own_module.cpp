/*
 * Finds a named section in a 64-bit little-endian ELF file through a caller-supplied ReadAt,
 * checking every header field against the file size before using it as an offset. sectionTable
 * reads and checks the file header and the section header table. sectionNames then loads the
 * section-name string table that the header points to. namedSection joins the two to look a
 * section up by name. movedSectionDistance also requires the file's own extent to equal its size
 * before giving a section's distance from the end, and ownModuleDistance applies it to an
 * executable on disk, falling back to the fixed embedded size.
 */
#include "host/own_module.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "data/embedded.h"

namespace meghivo::host {

namespace {

// Enough for any executable we build; a header claiming more is not ours.
constexpr std::size_t kMaxSections = 4096;
// sectionNames rejects a name table larger than this, which also bounds the buffer it allocates.
constexpr std::size_t kMaxNameTable_bytes = 1 << 20;

// a + b, or nothing when it overflows.
std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
    // Testing against UINT64_MAX - b never wraps: for example, a = UINT64_MAX - 1 and b = 2 gives
    // nothing.
    if (a > UINT64_MAX - b) return std::nullopt;
    return a + b;
}

// An ELF file's header and section table, when both are whole and within our bounds.
struct SectionTable {
    Elf64_Ehdr header{};
    std::vector<Elf64_Shdr> sections;
    // Equals e_shoff + e_shnum * sizeof(Elf64_Shdr); movedSectionDistance starts its extent here.
    std::uint64_t end = 0;  // where the table ends in the file
};

std::optional<SectionTable> sectionTable(const ReadAt& read, std::uint64_t fileSize) {
    SectionTable t;
    Elf64_Ehdr& header = t.header;
    if (!read(0, &header, sizeof header)) return std::nullopt;
    // A zero section count is refused, and e_shstrndx must index inside the table so sectionNames
    // can subscript without another check.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum == 0 || header.e_shnum > kMaxSections || header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    t.sections.resize(header.e_shnum);
    // At most 4096 * 64 = 262144 bytes, so this product cannot overflow.
    const std::size_t table_bytes = t.sections.size() * sizeof(Elf64_Shdr);
    const auto tableEnd = add(header.e_shoff, table_bytes);
    // The end is bounded by fileSize before reading, so a cut file fails here rather than in the
    // read.
    if (!tableEnd || *tableEnd > fileSize || !read(header.e_shoff, t.sections.data(), table_bytes))
        return std::nullopt;
    t.end = *tableEnd;
    return t;
}

// The section names' table, with a NUL after it so the last name ends too.
std::optional<std::vector<char>> sectionNames(const ReadAt& read, std::uint64_t fileSize,
                                              const SectionTable& t) {
    const Elf64_Shdr& names = t.sections[t.header.e_shstrndx];
    const auto namesEnd = add(names.sh_offset, names.sh_size);
    if (names.sh_type != SHT_STRTAB || names.sh_size > kMaxNameTable_bytes || !namesEnd ||
        *namesEnd > fileSize)
        return std::nullopt;
    // One byte more than the table, left NUL, so a name at any offset below size - 1 ends inside
    // the buffer.
    std::vector<char> table(names.sh_size + 1, '\0');
    if (!read(names.sh_offset, table.data(), names.sh_size)) return std::nullopt;
    return table;
}

// The header of the section of that name, when the file is an ELF file that names it.
std::optional<Elf64_Shdr> namedSection(const ReadAt& read, std::uint64_t fileSize,
                                       const std::string& sectionName) {
    const auto t = sectionTable(read, fileSize);
    if (!t) return std::nullopt;
    const auto names = sectionNames(read, fileSize, *t);
    if (!names) return std::nullopt;
    for (const Elf64_Shdr& s : t->sections)
        if (s.sh_name < names->size() - 1 && sectionName == names->data() + s.sh_name) return s;
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> movedSectionDistance(const ReadAt& read, std::uint64_t fileSize,
                                                  const std::string& sectionName, std::uint32_t sectionSize) {
    const auto table = sectionTable(read, fileSize);
    if (!table) return std::nullopt;
    const Elf64_Ehdr& header = table->header;
    const std::vector<Elf64_Shdr>& sections = table->sections;

    // The file's own extent: its headers, section contents and segments.
    std::uint64_t extent = std::max<std::uint64_t>(sizeof header, table->end);
    for (const Elf64_Shdr& s : sections) {
        // SHT_NOBITS sections take no bytes in the file, so their offset and size say nothing
        // about its extent.
        if (s.sh_type == SHT_NOBITS) continue;
        const auto end = add(s.sh_offset, s.sh_size);
        if (!end || *end > fileSize) return std::nullopt;
        extent = std::max(extent, *end);
    }
    // Program headers count only when their entry size matches Elf64_Phdr; otherwise the extent
    // rests on sections alone.
    if (header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum > 0) {
        std::vector<Elf64_Phdr> segments(header.e_phnum);
        const std::size_t segment_bytes = segments.size() * sizeof(Elf64_Phdr);
        const auto end = add(header.e_phoff, segment_bytes);
        if (!end || *end > fileSize || !read(header.e_phoff, segments.data(), segment_bytes))
            return std::nullopt;
        extent = std::max(extent, *end);
        for (const Elf64_Phdr& p : segments) {
            const auto segmentEnd = add(p.p_offset, p.p_filesz);
            if (!segmentEnd || *segmentEnd > fileSize) return std::nullopt;
            extent = std::max(extent, *segmentEnd);
        }
    }
    // Bytes behind the executable are what DOS would see as appended: the fixed distance rules.
    if (extent != fileSize) return std::nullopt;

    const auto names = sectionNames(read, fileSize, *table);
    if (!names) return std::nullopt;
    for (const Elf64_Shdr& s : sections) {
        // The first section with that name decides: a wrong type or size ends the search with
        // nothing.
        if (s.sh_name >= names->size() - 1 || sectionName != names->data() + s.sh_name) continue;
        if (s.sh_type != SHT_PROGBITS || s.sh_size != sectionSize) return std::nullopt;
        // Every section's end was checked against fileSize above, so this never underflows; for a
        // 100000-byte file and offset 60000 it gives 40000.
        const std::uint64_t distance = fileSize - s.sh_offset;
        if (distance > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(distance);
    }
    return std::nullopt;
}

bool namesSection(const ReadAt& read, std::uint64_t fileSize, const std::string& sectionName) {
    return namedSection(read, fileSize, sectionName).has_value();
}

std::optional<std::string> sectionText(const ReadAt& read, std::uint64_t fileSize,
                                       const std::string& sectionName, std::size_t maxBytes) {
    const auto section = namedSection(read, fileSize, sectionName);
    // The size limit is checked before the string is allocated.
    if (!section || section->sh_type != SHT_PROGBITS || section->sh_size > maxBytes) return std::nullopt;
    const auto end = add(section->sh_offset, section->sh_size);
    if (!end || *end > fileSize) return std::nullopt;
    std::string text(section->sh_size, '\0');
    if (!text.empty() && !read(section->sh_offset, text.data(), text.size())) return std::nullopt;
    // Only the text before the first NUL is kept.
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.erase(nul);
    return text;
}

std::uint32_t ownModuleDistance(const std::string& executable) {
    std::ifstream in(executable, std::ios::binary);
    // An executable that cannot be opened gets the fixed distance.
    if (!in) return data::kEmbeddedModuleSize;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    // clear() drops the eof or fail state a previous short read left, so the next seek works; a
    // read counts as whole when gcount equals count, even at end of file.
    const ReadAt read = [&in](std::uint64_t offset, void* out, std::size_t count) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        return in.good() || static_cast<std::size_t>(in.gcount()) == count;
    };
    return movedSectionDistance(read, size, data::kModuleSectionName, data::kEmbeddedModuleSize)
        .value_or(data::kEmbeddedModuleSize);
}

}  // namespace meghivo::host
