#include "host/front_end.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "card/module_layout.h"
#include "host/own_module.h"

namespace meghivo::host {

namespace {
// The smallest module: the 15-instrument header.
constexpr std::uintmax_t kSmallestModuleHeader_bytes = card::modfile::kUntaggedHeaderBytes;
}  // namespace

std::string ownExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::optional<std::string> moduleFileProblem(const std::string& path, std::uint32_t moduleSize,
                                             std::uintmax_t& fileSize) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "no such file";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    fileSize = std::filesystem::file_size(path, ec);
    if (ec) return ec.message();
    if (fileSize > 0xFFFFFFFFu) return "too large";
    if (fileSize < std::max<std::uintmax_t>(moduleSize, kSmallestModuleHeader_bytes))
        return "too short for a module header";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "cannot be opened";
    std::fclose(f);
    return std::nullopt;
}

bool prepareModule(const RunOptions& options, shell::InvitationOptions& invitation) {
    if (!options.modulePath) {
        // Our own module: at the fixed distance from the end, unless a rewrite moved it.
        const std::string self = ownExecutablePath();
        invitation.module = shell::ModuleSource{self, ownModuleDistance(self)};
        return true;
    }
    const std::string& path = *options.modulePath;
    std::uintmax_t size = 0;
    if (const auto problem = moduleFileProblem(path, 0, size)) {
        std::fprintf(stderr, "meghivo: module '%s': %s; playing no music\n", path.c_str(), problem->c_str());
        invitation.moduleUnavailable = true;
        return false;
    }
    invitation.module = shell::ModuleSource{path, static_cast<std::uint32_t>(size)};
    return true;
}

}  // namespace meghivo::host
