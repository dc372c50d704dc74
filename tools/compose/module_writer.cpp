/*
 * Lays a parsed Song out through modfixtures::Module, whose build() produces the final bytes. All
 * 31 slots start as empty instruments, then each defined instrument is synthesised into the slot
 * its number names. The order list and the patterns are copied in after that. Sample lengths and
 * loop points are stored as 16-bit word counts, half their byte values.
 */
#include "module_writer.h"

#include <stdexcept>
#include <string>

#include "module_builder.h"

namespace compose {

std::vector<std::uint8_t> buildModule(const Song& song) {
    modfixtures::Module module;
    module.title = song.title;
    module.tag = "M.K.";
    module.channelCount = kChannelCount;
    // Empty slots still say "no loop" with a loop length of one word, as trackers write them.
    modfixtures::Instrument empty;
    empty.volume = 0;
    empty.loopLength = 1;
    module.instruments.assign(kInstrumentSlots, empty);
    for (const Instrument& ins : song.instruments) {
        Sample sample;
        try {
            // Synthesis errors get the instrument number put in front, as in "instrument 3: length
            // 2048 leaves no room before the 2048-byte loop".
            sample = synthesise(ins.voice, ins.lengthBytes);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("instrument " + std::to_string(ins.number) + ": " + e.what());
        }
        // The parser limits numbers to 1..31, so the slot index is the number minus one.
        modfixtures::Instrument& slot = module.instruments[static_cast<std::size_t>(ins.number - 1)];
        slot.name = ins.name;
        slot.data = std::move(sample.data);
        // Finetune -8..7 keeps its low four bits: -1 becomes 0x0F and -8 becomes 0x08.
        slot.finetune = static_cast<std::uint8_t>(ins.finetune & 0x0F);
        slot.volume = static_cast<std::uint8_t>(ins.volume);
        // Bytes become words: a 2048-byte loop at the end of an 8192-byte sample gives loopStart
        // 3072 and loopLength 1024.
        slot.loopStart = static_cast<std::uint16_t>(sample.loopStartBytes / 2);
        slot.loopLength = static_cast<std::uint16_t>(sample.loopLengthBytes / 2);
    }

    module.songLength = static_cast<std::uint8_t>(song.order.size());
    module.restartPosition = static_cast<std::uint8_t>(song.restart);
    for (std::size_t i = 0; i < song.order.size() && i < module.orderList.size(); ++i)
        module.orderList[i] = static_cast<std::uint8_t>(song.order[i]);
    for (const auto& [number, pattern] : song.patterns) {
        while (module.patterns.size() <= static_cast<std::size_t>(number)) module.addPattern();
        modfixtures::Pattern& out = module.patterns[static_cast<std::size_t>(number)];
        for (int row = 0; row < kRowsPerPattern; ++row)
            for (int channel = 0; channel < kChannelCount; ++channel)
                out.at(row, channel, kChannelCount) =
                    pattern[static_cast<std::size_t>(row)][static_cast<std::size_t>(channel)];
    }
    return module.build();
}

}  // namespace compose
