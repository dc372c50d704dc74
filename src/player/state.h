// The player's records: the song and the eight channels, and the playback clock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "machine/interrupts.h"

namespace meghivo::player {

enum class TriggerKind : std::uint8_t { Idle = 0, InstrumentOnly = 1, Restart = 2 };

struct SongState {
    std::uint16_t channelCount = 4;
    std::uint16_t speed = 0;
    std::uint16_t tickCounter = 0;
    std::uint16_t row = 0;
    std::uint16_t orderPosition = 0;
    std::uint16_t pendingBreakRow = 0;
    std::uint32_t patternPosition = 0;
    // The one value the frame loop (fade-out) and the timer interrupt share.
    std::atomic<std::uint16_t> masterVolume{64};
    std::uint8_t songLength = 0;
    std::uint8_t restartPosition = 0;
    std::array<std::uint8_t, 128> orderList{};
};

struct ChannelState {
    std::uint32_t sampleStart = 0;  // 20 significant bits
    std::uint16_t frequency = 0;
    std::uint16_t volume = 0;
    std::uint16_t rampFromVolume = 0;
    std::uint16_t finetune = 0;
    std::uint16_t loopStart = 0;
    std::uint16_t loopLength = 0;
    std::uint16_t sampleEnd = 0;
    std::uint16_t period = 0;
    std::uint8_t effect = 0;
    std::uint8_t effectParam = 0;
    std::uint8_t vibratoPosition = 0;
    std::uint8_t vibratoDepth = 0;
    std::uint8_t vibratoSpeed = 0;
    std::uint16_t notePeriod = 0;
    std::uint8_t portaSpeed = 0;
    std::uint16_t tickInRow = 0;
    std::uint16_t instrument = 0;
    std::uint16_t previousInstrument = 0;
    std::uint16_t loopInstrument = 0;  // the instrument whose loop the voice's registers hold
    std::array<std::uint16_t, 3> arpeggioPeriods{};
    std::uint16_t arpeggioStep = 0;
    TriggerKind trigger = TriggerKind::Idle;
    std::uint16_t voiceMode = 0;
    std::uint16_t sampleOffset = 0;

    // The effect word: effect in the low byte, parameter in the high byte; 0 is no effect.
    std::uint16_t effectWord() const { return static_cast<std::uint16_t>(effect | (effectParam << 8)); }
};

struct ClockState {
    machine::InterruptHandler* previousTimerHandler = nullptr;
    std::uint32_t tempoIncrement = 0;
    std::uint32_t tempoAccumulator = 0;
    std::uint16_t phaseCounter = 0;
    std::uint16_t chainCountdown = 0;
};

inline constexpr int kMaxChannels = 8;

}  // namespace meghivo::player
