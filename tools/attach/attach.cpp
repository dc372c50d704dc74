// attach IMAGE MODULE SECTION OUT: writes the executable IMAGE with MODULE behind it, as the
// last bytes of the file, and describes those bytes as an ELF section named SECTION.
//
// The tail keeps the program's way of finding its music (a fixed distance from the end of its
// own file); the section makes strip and objcopy carry the music along when they rewrite the
// file. The section header table moves to just before the module, with one entry more.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int fail(const std::string& what) {
    std::fprintf(stderr, "attach: %s\n", what.c_str());
    return 1;
}

void padTo8(std::vector<char>& out) { out.resize((out.size() + 7) & ~std::size_t{7}, '\0'); }

template <typename T>
void append(std::vector<char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: attach IMAGE MODULE SECTION OUT");
    std::vector<char> out = readFile(argv[1]);
    const std::vector<char> module = readFile(argv[2]);
    const std::string name = argv[3];
    if (module.empty()) return fail(std::string("no module in '") + argv[2] + "'");

    Elf64_Ehdr header{};
    if (out.size() < sizeof header) return fail(std::string("'") + argv[1] + "' is not an executable");
    std::memcpy(&header, out.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum ||
        header.e_shnum + 1 >= SHN_LORESERVE ||
        header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > out.size()) {
        return fail(std::string("'") + argv[1] + "' is not a 64-bit ELF executable with section headers");
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), out.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_offset + names.sh_size > out.size()) return fail("section names lie outside the file");

    // A new name table: the old one and the module's name. The old bytes stay where they were.
    std::vector<char> table(out.begin() + static_cast<std::ptrdiff_t>(names.sh_offset),
                            out.begin() + static_cast<std::ptrdiff_t>(names.sh_offset + names.sh_size));
    const auto nameAt = static_cast<Elf64_Word>(table.size());
    table.insert(table.end(), name.begin(), name.end());
    table.push_back('\0');
    padTo8(out);
    names.sh_offset = out.size();
    names.sh_size = table.size();
    out.insert(out.end(), table.begin(), table.end());

    padTo8(out);
    header.e_shoff = out.size();
    Elf64_Shdr entry{};
    entry.sh_name = nameAt;
    entry.sh_type = SHT_PROGBITS;  // not allocated: on disk only, never mapped
    entry.sh_offset = out.size() + (sections.size() + 1) * sizeof(Elf64_Shdr);
    entry.sh_size = module.size();
    entry.sh_addralign = 1;
    sections.push_back(entry);
    header.e_shnum = static_cast<Elf64_Half>(sections.size());
    for (const Elf64_Shdr& s : sections) append(out, s);
    out.insert(out.end(), module.begin(), module.end());
    std::memcpy(out.data(), &header, sizeof header);

    std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file) return fail(std::string("cannot write '") + argv[4] + "'");
    return 0;
}
