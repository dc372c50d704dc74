// What a benchmark's machine needs of the outside world and nothing more: a console that
// prints nowhere, and a key wait answered at once with Enter.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/machine.h"

namespace meghivo::bench {

class NullConsole final : public machine::Console {
public:
    void write(std::string_view) override {}
};

class EnterKey final : public machine::KeyWait {
public:
    std::uint16_t waitForKey() override { return 0x1C0D; }
};

}  // namespace meghivo::bench
