// The card's half of the start-up on its own: a fresh machine with a card, the module
// loaded into it and handed to the player. What --render, the fuzzer and the soak tests drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "card/module_loader.h"
#include "card/ultrasound.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "player/player.h"

namespace meghivo::host {

class MusicBox {
public:
    // A machine whose DOS reports `path` as the program's own file.
    MusicBox(const std::string& path, std::uint16_t cardPort = 0x220);
    MusicBox(const MusicBox&) = delete;
    MusicBox& operator=(const MusicBox&) = delete;

    // Probe, set-up, player defaults and the load of the module that ends the file; the
    // player gets the module only when it loaded. Playback is the caller's to start, so it may
    // place handlers of its own around the timer first.
    bool cardFound() const { return cardFound_; }
    card::LoadStatus load(const std::string& path, std::uint32_t distanceFromEnd);

private:
    class Silence final : public machine::Console {
    public:
        void write(std::string_view) override {}
    };
    Silence console_;

public:
    machine::Machine pc;
    card::Ultrasound card;
    player::SongState song;
    card::ModuleLoader loader;
    player::Player player;
    machine::AudioTimeline timeline;

private:
    bool cardFound_;
};

}  // namespace meghivo::host
