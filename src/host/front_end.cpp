#include "host/front_end.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace meghivo::host {

namespace {
// The smallest module: the 15-instrument header.
constexpr std::uintmax_t kSmallestModuleHeader_bytes = 600;
}  // namespace

std::string ownExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

bool prepareModule(const RunOptions& options, shell::InvitationOptions& invitation) {
    if (!options.modulePath) return true;
    const std::string& path = *options.modulePath;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    std::string problem;
    std::uintmax_t size = 0;
    if (ec || !std::filesystem::exists(status)) {
        problem = "no such file";
    } else if (!std::filesystem::is_regular_file(status)) {
        problem = "not a regular file";
    } else {
        size = std::filesystem::file_size(path, ec);
        if (ec) problem = ec.message();
        else if (size < kSmallestModuleHeader_bytes) problem = "too short for a module header";
        else if (size > 0xFFFFFFFFu) problem = "too large";
        else if (std::FILE* f = std::fopen(path.c_str(), "rb"); f == nullptr) problem = "cannot be opened";
        else std::fclose(f);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "meghivo: module '%s': %s; playing no music\n", path.c_str(), problem.c_str());
        invitation.moduleUnavailable = true;
        return false;
    }
    invitation.module = shell::ModuleSource{path, static_cast<std::uint32_t>(size)};
    return true;
}

}  // namespace meghivo::host
