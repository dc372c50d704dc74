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

MusicBox::MusicBox(const std::string& path, std::uint16_t cardPort)
    : pc(withCard(path, cardPort), console_), card(pc.bus), loader(pc.dos, card, song),
      player(pc.bus, pc.vectors, card, song), timeline(pc.pit, pc.vectors, pc.gf1.get()),
      cardFound_(card.probeCard()) {
    if (cardFound_) card.initCard();
}

card::LoadStatus MusicBox::load(const std::string& path, std::uint32_t distanceFromEnd) {
    player.setPlayerDefaults();
    const card::LoadStatus status = loader.loadModule(path, distanceFromEnd);
    if (status == card::LoadStatus::Loaded) player.setModule(loader.instruments(), loader.patternMemory());
    return status;
}

}  // namespace meghivo::host
