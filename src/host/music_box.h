// The music alone: a fresh machine with a card and the program's music on it, without the
// screen. What --render, the fuzzer and the soak tests drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "player/music.h"

namespace meghivo::host {

class MusicBox {
public:
    // A machine whose DOS reports `path` as the program's own file.
    MusicBox(const std::string& path, std::uint16_t cardPort = 0x220);
    MusicBox(const MusicBox&) = delete;
    MusicBox& operator=(const MusicBox&) = delete;

    // The program's start-up of its music with the module that ends the file at `path`.
    player::Music::Start start(const std::string& path, std::uint32_t distanceFromEnd) {
        const player::ModuleSource source{path, distanceFromEnd};
        return music.startUp(&source);
    }

private:
    class Silence final : public machine::Console {
    public:
        void write(std::string_view) override {}
    };
    Silence console_;

public:
    machine::Machine pc;
    player::Music music;
    machine::AudioTimeline timeline;
};

}  // namespace meghivo::host
