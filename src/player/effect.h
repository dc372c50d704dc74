// Effect numbers of a pattern cell, and the sub-effects of effect E (the parameter's high
// nibble): the sequencer, the effects and the tests name them from here.
#pragma once

#include <cstdint>

namespace meghivo::player::effect {

enum Number : std::uint8_t {
    kArpeggio = 0x0,
    kPortamentoUp = 0x1,
    kPortamentoDown = 0x2,
    kTonePortamento = 0x3,
    kVibrato = 0x4,
    kTonePortamentoVolumeSlide = 0x5,
    kVibratoVolumeSlide = 0x6,
    kTremolo = 0x7,  // not played
    kPan = 0x8,      // not played
    kSampleOffset = 0x9,
    kVolumeSlide = 0xA,
    kPositionJump = 0xB,
    kSetVolume = 0xC,
    kPatternBreak = 0xD,
    kExtended = 0xE,
    kSetSpeed = 0xF,
};

enum Extended : std::uint8_t {
    kFinePortamentoUp = 0x1,
    kFinePortamentoDown = 0x2,
    kRetrigger = 0x9,
    kFineVolumeUp = 0xA,
    kFineVolumeDown = 0xB,
    kNoteCut = 0xC,
    kNoteDelay = 0xD,
};

}  // namespace meghivo::player::effect
