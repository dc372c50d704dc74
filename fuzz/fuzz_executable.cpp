/*
 * libFuzzer entry: each input goes whole to runExecutable; always returns 0.
 */
#include <cstddef>
#include <cstdint>

#include "entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    meghivo::fuzz::runExecutable({data, size});
    return 0;
}
