#include "host/loadable.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/console.h"
#include "host/own_module.h"
#include "host/part_build.h"

namespace meghivo::host {

namespace {

// The entry's table from the first folder holding the file, or why there is none. A file that
// is there but does not load is not passed over for another copy further on.
void* loadPart(const std::string& executable, const char* file, const char* what, const char* entry,
               std::string& problem) {
    const std::vector<std::string> folders = partFolders(executable);
    if (folders.empty()) {
        problem = "the executable's own location cannot be found";
        return nullptr;
    }
    std::string path;
    for (const std::string& folder : folders) {
        std::error_code ec;
        const std::string candidate = (std::filesystem::path(folder) / file).string();
        if (std::filesystem::exists(candidate, ec)) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) {
        problem = "not in '" + printable(folders.front()) + "'";
        for (std::size_t i = 1; i < folders.size(); ++i) problem += " or '" + printable(folders[i]) + "'";
        return nullptr;
    }
    // The build first, from the file: loading runs the initialisers of the part's libraries,
    // which in a foreign build (one with sanitizers, say) may end the process themselves.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    const ReadAt read = [&in](std::uint64_t offset, void* out, std::size_t count) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in.gcount()) == count;
    };
    if (!in) {
        problem = "'" + printable(path) + "' cannot be read";
        return nullptr;
    }
    const auto stamp = sectionText(read, size, MEGHIVO_PART_BUILD_SECTION, kPartBuildMax_bytes);
    if (!stamp) {
        problem = "'" + printable(path) + "' is not meghivo's " + what + " part";
        return nullptr;
    }
    if (*stamp != MEGHIVO_PART_BUILD) {
        problem = "'" + printable(path) + "' is from another build of meghivo";
        return nullptr;
    }
    // Bound now: a symbol the program lacks is refused here, not as a crash halfway through.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        problem = why != nullptr ? printable(why) : "'" + printable(path) + "' cannot be loaded";
        return nullptr;
    }
    const auto build = reinterpret_cast<MeghivoPartBuild>(dlsym(handle, "meghivo_part_build"));
    void* entryFunction = dlsym(handle, entry);
    // A refused part stays mapped: the run ends at once, and unloading libraries whose
    // initialisers have run is not something all of them survive.
    if (build == nullptr || entryFunction == nullptr) {
        problem = "'" + printable(path) + "' is not meghivo's " + what + " part";
        return nullptr;
    }
    if (std::string(build()) != MEGHIVO_PART_BUILD) {
        problem = "'" + printable(path) + "' is from another build of meghivo";
        return nullptr;
    }
    // Kept open for the rest of the run: the part's code runs until the program ends.
    return entryFunction;
}

// The part's table, or the line naming what is missing and what works without it.
template <class Part, class Entry>
LoadedPart<Part> load(const std::string& executable, const char* file, const char* what, const char* entry,
                      const char* needer, const char* worksWithout) {
    LoadedPart<Part> loaded;
    std::string why;
    if (void* function = loadPart(executable, file, what, entry, why))
        loaded.part = reinterpret_cast<Entry>(function)();
    else
        loaded.problem =
            std::string(needer) + " needs " + file + " (" + why + "); " + worksWithout + " work without it";
    return loaded;
}

}  // namespace

std::vector<std::string> partFolders(const std::string& executable) {
    if (executable.empty() || executable.front() != '/') return {};
    const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
    return {folder.string(), (folder / MEGHIVO_PART_FOLDER).lexically_normal().string()};
}

LoadedPart<WindowPart> loadWindowPart(const std::string& executable) {
    return load<WindowPart, MeghivoWindowEntry>(executable, kWindowPartFile, "window", "meghivo_window_part",
                                                "the window", "--headless and --render");
}

LoadedPart<VideoPart> loadVideoPart(const std::string& executable) {
    return load<VideoPart, MeghivoVideoEntry>(executable, kVideoPartFile, "video", "meghivo_video_part",
                                              "--video", "--headless, --audio-out and --render");
}

}  // namespace meghivo::host
