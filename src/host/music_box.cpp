/*
 * Builds a fresh machine with the card at cardPort, then attaches the music and the audio timeline
 * to it.
 */
#include "host/music_box.h"

namespace meghivo::host {

namespace {
machine::MachineConfig withCard(const std::string& path, std::uint16_t cardPort) {
    machine::MachineConfig config;
    config.ownPath = path;
    config.cardPort = cardPort;
    return config;
}
}  // namespace

// This order holds because console_ is declared before pc, which is built with it.
MusicBox::MusicBox(const std::string& path, std::uint16_t cardPort)
    : pc(withCard(path, cardPort), console_), music(pc), timeline(pc.pit, pc.vectors, pc.gf1.get()) {}

}  // namespace meghivo::host
