#include "host/front_end.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/own_module.h"

namespace meghivo::host {

std::string ownExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

bool prepareModule(const RunOptions& options, shell::InvitationOptions& invitation) {
    if (!options.modulePath) {
        // Our own module: at the fixed distance from the end, unless a rewrite moved it.
        const std::string self = ownExecutablePath();
        invitation.module = shell::ModuleSource{self, ownModuleDistance(self)};
        return true;
    }
    const std::string& path = *options.modulePath;
    const ModuleCheck check = checkModuleFile(path);
    if (!check.playable) {
        std::fprintf(stderr, "meghivo: %s; playing no music\n", check.line(path).c_str());
        invitation.moduleUnavailable = true;
        return false;
    }
    if (check.missing_bytes != 0) std::fprintf(stderr, "meghivo: %s\n", check.line(path).c_str());
    invitation.module = shell::ModuleSource{path, check.size_bytes};
    return true;
}

}  // namespace meghivo::host
