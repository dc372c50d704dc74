#include "host/front_end.h"

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <system_error>

#include "data/embedded.h"
#include "host/console.h"
#include "host/own_module.h"

namespace meghivo::host {

std::string ownExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string moduleLoadProblem(card::LoadStatus status) {
    return status == card::LoadStatus::OutOfMemory ? "does not fit in DOS memory" : "cannot be opened";
}

std::optional<std::string> ownModuleProblem(const std::string& executable, std::uint32_t distance) {
    const std::string name = "our own music cannot be read from '" + printable(executable) + "': ";
    if (executable.empty()) return name + "the executable cannot be found";
    std::uintmax_t size = 0;
    if (const auto problem = moduleFileProblem(executable, distance, size)) return name + *problem;
    // Started through the dynamic loader, the executable is the loader, which holds no music.
    // What lies at the module's place is not judged: a damaged module plays as the loader takes it.
    std::ifstream in(executable, std::ios::binary);
    const ReadAt read = [&in](std::uint64_t offset, void* out, std::size_t count) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in.gcount()) == count;
    };
    if (!in) return name + "cannot be read";
    if (!namesSection(read, size, data::kModuleSectionName))
        return name + "the file carries no music of ours";
    return std::nullopt;
}

bool prepareModule(const RunOptions& options, shell::InvitationOptions& invitation) {
    if (!options.modulePath) {
        // Our own module: at the fixed distance from the end, unless a rewrite moved it.
        const std::string self = ownExecutablePath();
        const std::uint32_t distance = ownModuleDistance(self);
        if (const auto problem = ownModuleProblem(self, distance)) {
            std::fprintf(stderr, "meghivo: %s\n", problem->c_str());
            invitation.moduleUnavailable = true;
            return false;
        }
        invitation.module = shell::ModuleSource{self, distance};
        invitation.moduleNotLoaded = [self](card::LoadStatus status) {
            std::fprintf(stderr, "meghivo: our own music cannot be read from '%s': %s\n",
                         printable(self).c_str(), moduleLoadProblem(status).c_str());
        };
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
    // What the loader alone can tell, such as a module too large for the memory DOS has.
    invitation.moduleNotLoaded = [path](card::LoadStatus status) {
        std::fprintf(stderr, "meghivo: module '%s': %s; playing no music\n", printable(path).c_str(),
                     moduleLoadProblem(status).c_str());
    };
    return true;
}

}  // namespace meghivo::host
