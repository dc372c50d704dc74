// The music player: runs inside the timer interrupt, reads the module's rows on player
// ticks and drives one card voice per channel through the card's register protocol.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "card/module_layout.h"
#include "card/module_loader.h"
#include "card/ultrasound.h"
#include "machine/interrupts.h"
#include "machine/io_bus.h"
#include "player/state.h"

namespace meghivo::player {

class Player final : public machine::InterruptHandler {
public:
    static constexpr std::uint16_t kTimerDivisor = 0x04A9;  // 1,193,182 / 1193 = 1000.15 Hz
    static constexpr std::uint16_t kChainPeriod = 55;       // interrupts per call of the old handler
    static constexpr std::uint16_t kStartTicksPerSecond = 50;
    static constexpr std::uint16_t kRampDownPhase = 4;
    static constexpr std::uint16_t kUpdatePhase = 5;

    Player(machine::IoBus& bus, machine::InterruptTable& vectors, card::Ultrasound& card, SongState& song);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The loaded module: the song's header and instruments are copied in; the pattern bytes
    // stay the caller's and must outlive playback.
    void setModule(const card::SongDescription& module, std::span<const std::uint8_t> patterns);

    // Entry points of the program shell.
    void setPlayerDefaults();
    void startPlayback();
    void stopPlayback();
    void setTickRate(std::uint16_t ticksPerSecond);

    // Interrupt 8 while playback runs.
    void interrupt() override { timerInterrupt(); }
    void timerInterrupt();

    // Sequencer.
    void playerTick();
    void processRow();
    void effectTick();
    void loadNextPattern();
    void setInstrument(ChannelState& channel, std::uint8_t instrumentNumber);
    void startNote(ChannelState& channel, std::uint16_t cellPeriod, std::uint8_t cellEffect,
                   std::uint8_t cellParam);

    // Effects.
    void applyRowEffect(ChannelState& channel);
    void applyTickEffect(ChannelState& channel);

    // Voice output.
    void rampDownVoices();
    void updateVoices();
    // Card volume word for channel volume 0..63 at the given master volume 0..64.
    static std::uint16_t volumeWord(std::uint16_t volume, std::uint16_t masterVolume);

    // The records, open to the shell and the tests.
    SongState& song;
    std::array<ChannelState, kMaxChannels> channels{};
    ClockState clock{};

private:
    using Cell = card::modfile::Cell;
    Cell readCell(std::uint32_t position) const;
    // Inline: every channel loop of the timer's tick asks it.
    int activeChannels() const { return std::min<int>(song.channelCount, kMaxChannels); }
    std::uint16_t frequencyAt(std::uint16_t period) const;
    std::uint16_t rowMinimum(const ChannelState& channel) const;
    std::uint16_t rowMaximum(const ChannelState& channel) const;
    // Slides the period towards a higher note (up) or a lower one within the channel's row,
    // and takes the frequency from it: effects 1 and 2 on later ticks, E1 and E2 on the row tick.
    void portamentoUp(ChannelState& channel, std::uint8_t step);
    void portamentoDown(ChannelState& channel, std::uint8_t step);

    // Effect steps shared by several effects.
    void tonePortamento(ChannelState& channel, std::uint8_t speed);
    void vibrato(ChannelState& channel, std::uint8_t speedNibble, std::uint8_t depth);
    static void volumeSlideBoth(ChannelState& channel, std::uint8_t param);
    void applyExtendedRow(ChannelState& channel);
    void applyExtendedTick(ChannelState& channel);

    // Card access.
    void rampVolume(std::uint16_t from, std::uint16_t to);
    void setVoiceAddress(std::uint8_t highRegister, std::uint32_t sampleStart, std::uint16_t offset);

    machine::IoBus& bus_;
    machine::InterruptTable& vectors_;
    card::Ultrasound& card_;
    card::InstrumentTable instruments_{};
    std::span<const std::uint8_t> patterns_{};
};

}  // namespace meghivo::player
