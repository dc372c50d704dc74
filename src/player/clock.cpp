// Playback clock: the 1000 Hz timer interrupt, the tick accumulator and the voice phases.

#include "machine/chips.h"
#include "player/player.h"

namespace meghivo::player {

Player::Player(machine::IoBus& bus, machine::InterruptTable& vectors, card::Ultrasound& card,
               SongState& songState)
    : song(songState), bus_(bus), vectors_(vectors), card_(card) {}

void Player::setModule(const card::SongDescription& module, std::span<const std::uint8_t> patterns) {
    song.channelCount = module.channelCount;
    song.masterVolume.store(module.masterVolume);
    song.songLength = module.songLength;
    song.restartPosition = module.restartPosition;
    song.orderList = module.orderList;
    instruments_ = module.instruments;
    patterns_ = patterns;
}

void Player::setPlayerDefaults() {
    // Row 64 makes the first row tick load the pattern at order position 0.
    song.row = 64;
    song.orderPosition = 0;
    song.speed = 6;
    song.tickCounter = 1;
}

void Player::setTickRate(std::uint16_t ticksPerSecond) {
    // q * 2^32 / 1000 exactly, as two 16-bit long divisions.
    const std::uint32_t scaled = static_cast<std::uint32_t>(ticksPerSecond) << 16;
    const std::uint32_t high = (scaled / 1000) & 0xFFFF;
    const std::uint32_t remainder = scaled % 1000;
    const std::uint32_t low = ((remainder << 16) / 1000) & 0xFFFF;
    clock.tempoIncrement = (high << 16) | low;
}

void Player::startPlayback() {
    vectors_.disableInterrupts();
    clock.chainCountdown = kChainPeriod;
    for (int c = 0; c < activeChannels(); ++c) {
        channels[c].frequency = 0;
        channels[c].volume = 0;
    }
    clock.previousTimerHandler = vectors_.vector(machine::InterruptTable::kTimer);
    vectors_.setVector(machine::InterruptTable::kTimer, this);
    bus_.out8(machine::IntervalTimer::kMode, machine::IntervalTimer::kChannel0SquareWave);
    bus_.out8(machine::IntervalTimer::kChannel0, kTimerDivisor & 0xFF);
    bus_.out8(machine::IntervalTimer::kChannel0, kTimerDivisor >> 8);
    setTickRate(kStartTicksPerSecond);
    clock.tempoAccumulator = 0;
    // Above phase 5, so no voice work runs before the first tick.
    clock.phaseCounter = 20;
    card_.writeMixControl(card::kMixLineOutOn);
    vectors_.enableInterrupts();
}

void Player::stopPlayback() {
    vectors_.disableInterrupts();
    card_.writeMixControl(card::kMixAllOff);
    // Divisor 0 counts as 65536: the standard 18.2 Hz.
    bus_.out8(machine::IntervalTimer::kMode, machine::IntervalTimer::kChannel0SquareWave);
    bus_.out8(machine::IntervalTimer::kChannel0, 0);
    bus_.out8(machine::IntervalTimer::kChannel0, 0);
    vectors_.setVector(machine::InterruptTable::kTimer, clock.previousTimerHandler);
    vectors_.enableInterrupts();
    for (int voice = card::kActiveVoices - 1; voice >= 0; --voice) {
        card_.selectVoice(static_cast<std::uint8_t>(voice));
        card_.writeRegister8(card::kRegVoiceControl, card::kVoiceStop);
        card_.writeRegister8(card::kRegRampControl, card::kRampStop);
    }
}

void Player::timerInterrupt() {
    // Acknowledge first. The emulated timer never nests its interrupt (the audio timeline
    // raises it between chip frames), so there is no interrupt flag to set again here.
    bus_.out8(machine::InterruptController::kCommand, machine::InterruptController::kEndOfInterrupt);
    ++clock.phaseCounter;
    const std::uint32_t before = clock.tempoAccumulator;
    clock.tempoAccumulator += clock.tempoIncrement;
    if (clock.tempoAccumulator < before) {
        playerTick();
    } else if (clock.phaseCounter == kRampDownPhase) {
        rampDownVoices();
    } else if (clock.phaseCounter == kUpdatePhase) {
        updateVoices();
    }
    if (--clock.chainCountdown == 0) {
        clock.chainCountdown = kChainPeriod;
        // The system's own handler keeps the time of day going at about its usual rate.
        if (clock.previousTimerHandler != nullptr) clock.previousTimerHandler->interrupt();
    }
}

}  // namespace meghivo::player
