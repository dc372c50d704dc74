// The program's music from start to end: the card probed and set up, the module loaded into
// it and handed to the player, playback started and stopped. The shell, the offline renderer,
// the fuzzer and the tests all go through this one sequence.
#pragma once

#include <cstdint>
#include <string>

#include "card/module_loader.h"
#include "card/ultrasound.h"
#include "machine/machine.h"
#include "player/player.h"
#include "player/state.h"

namespace meghivo::player {

// Where the music comes from: the last distanceFromEnd bytes of a file.
struct ModuleSource {
    std::string path;
    std::uint32_t distanceFromEnd;
};

class Music {
public:
    enum class Start : std::uint8_t {
        NoCard,  // the card did not answer: nothing else was done
        Silent,  // the card is set up but has no module to play
        Ready,   // the module loaded and the player has it
    };

    explicit Music(machine::Machine& pc);
    Music(const Music&) = delete;
    Music& operator=(const Music&) = delete;

    // Probe; when the card answers, its set-up, the player's defaults and the load of the
    // source (none: the card stays silent). The player gets the module only when it loaded,
    // never unloaded pattern memory. Playback is left to the caller, so that it may finish
    // its own set-up or place handlers around the timer first.
    Start startUp(const ModuleSource* source);
    bool cardFound() const { return cardFound_; }
    bool ready() const { return ready_; }
    void startPlayback();
    // Stops what startUp started and releases the module; harmless when nothing started.
    void shutDown();

    SongState song;
    card::Ultrasound card;
    card::ModuleLoader loader;
    Player player;

private:
    bool cardFound_ = false;
    bool ready_ = false;
    bool playing_ = false;
};

}  // namespace meghivo::player
