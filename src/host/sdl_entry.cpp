// The window part's exports: its build, checked by the program before anything else, and the
// entry the program runs a window through.
#include "host/loadable.h"
#include "host/part_build.h"

namespace {

const meghivo::host::WindowPart kWindowPart{&meghivo::host::runWindow};

}  // namespace

// Read from the file before it is loaded.
[[gnu::section(MEGHIVO_PART_BUILD_SECTION), gnu::used]] const char kPartBuild[] = MEGHIVO_PART_BUILD;

extern "C" {
__attribute__((visibility("default"))) const char* meghivo_part_build() { return MEGHIVO_PART_BUILD; }
__attribute__((visibility("default"))) const meghivo::host::WindowPart* meghivo_window_part() {
    return &kWindowPart;
}
}
