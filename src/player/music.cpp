/*
 * Carries the card, the module loader and the player through probe, set-up, load, playback and
 * shutdown, and uses three flags so that each step runs only after the steps it needs.
 */
#include "player/music.h"

namespace meghivo::player {

Music::Music(machine::Machine& pc)
    : card(pc.bus), loader(pc.dos, card), player(pc.bus, pc.vectors, card, song) {}

Music::Start Music::startUp(const ModuleSource* source) {
    cardFound_ = card.probeCard();
    ready_ = false;
    if (!cardFound_) return Start::NoCard;
    card.initCard();
    player.setPlayerDefaults();
    if (source == nullptr) return Start::Silent;
    ready_ = loader.loadModule(source->path, source->distanceFromEnd) == card::LoadStatus::Loaded;
    if (!ready_) return Start::Silent;
    player.setModule(loader.song(), loader.patternMemory());
    return Start::Ready;
}

void Music::startPlayback() {
    // A second start would save the player itself as the previous timer handler, so repeated calls
    // are ignored.
    if (!ready_ || playing_) return;
    player.startPlayback();
    playing_ = true;
}

void Music::shutDown() {
    if (!cardFound_) return;
    if (playing_) player.stopPlayback();
    playing_ = false;
    loader.freeModule();
}

}  // namespace meghivo::player
