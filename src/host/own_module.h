// Where the invitation's own music lies inside its executable.
//
// The build appends the module to the executable as a section of its own that is also the
// file's tail, so the program finds it at a fixed distance from the end. A tool that rewrites
// the executable (strip, objcopy, a packager) keeps the section but moves it; then the section
// headers say where it went.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace meghivo::host {

// Reads count bytes at offset into out; false when the file is shorter.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t count)>;

// The distance from the end of a file of fileSize bytes at which the named section starts,
// when the file is an ELF executable that ends exactly where its own layout ends and holds
// that section, sectionSize bytes long, inside it. Anything else (bytes appended behind the
// executable, a cut file, no such section) gives nothing: the caller keeps the fixed distance.
std::optional<std::uint32_t> movedSectionDistance(const ReadAt& read, std::uint64_t fileSize,
                                                  const std::string& sectionName, std::uint32_t sectionSize);

// Whether the file is an ELF executable whose section headers name that section: our build
// always does; the dynamic loader, or an image the module was never attached to, does not.
bool namesSection(const ReadAt& read, std::uint64_t fileSize, const std::string& sectionName);

// The text a section of that name holds, up to its first NUL, when the file is an ELF file with
// such a section of at most maxBytes: how a loadable part's build is read before it is loaded.
std::optional<std::string> sectionText(const ReadAt& read, std::uint64_t fileSize,
                                       const std::string& sectionName, std::size_t maxBytes);

// How far from the end of our own executable its module starts: the fixed distance, or where
// a rewrite of the executable moved the module's section.
std::uint32_t ownModuleDistance(const std::string& executable);

}  // namespace meghivo::host
