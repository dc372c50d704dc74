// Voice output: phase 4 ramps down the voices about to move, phase 5 moves them and writes
// every voice's volume and frequency, all through the card's register protocol.
#include "player/player.h"

namespace meghivo::player {

namespace {
// Whether phase 5 restarts or repositions the channel's voice; phase 4 fades those out first.
bool moves(const ChannelState& ch) {
    switch (ch.trigger) {
    case TriggerKind::Restart: return true;
    case TriggerKind::InstrumentOnly: return ch.previousInstrument != ch.instrument;
    case TriggerKind::Idle: return ch.sampleOffset != 0;
    }
    return false;
}
}  // namespace

std::uint16_t Player::volumeWord(std::uint16_t volume, std::uint16_t masterVolume) {
    // Rounded to nearest; both inputs within range keep the index within 0..63.
    const unsigned index = (static_cast<unsigned>(volume) * masterVolume + 32) / 64;
    return card::kVolumeTable[index < card::kVolumeTable.size() ? index : card::kVolumeTable.size() - 1];
}

void Player::rampVolume(std::uint16_t from, std::uint16_t to) {
    card_.writeRegister8(card::kRegRampControl, card::kRampStop);
    std::uint8_t control;
    // The card wants the lower bound as start, the higher as end; the direction bit says where to go.
    if (from < to) {
        control = card::kRampUp;
        card_.writeRegister16(card::kRegRampStart, from);
        card_.writeRegister16(card::kRegRampEnd, to);
    } else {
        control = card::kRampDown;
        card_.writeRegister16(card::kRegRampStart, to);
        card_.writeRegister16(card::kRegRampEnd, from);
    }
    card_.writeRegister8(card::kRegRampControl, control);
}

void Player::setVoiceAddress(std::uint8_t highRegister, std::uint32_t sampleStart, std::uint16_t offset) {
    card_.setVoiceAddress(highRegister, (sampleStart + offset) & 0xFFFFF);
}

void Player::rampDownVoices() {
    for (int c = 0; c < activeChannels(); ++c) {
        ChannelState& ch = channels[c];
        if (!moves(ch)) continue;
        const std::uint16_t master = song.masterVolume.load(std::memory_order_relaxed);
        card_.selectVoice(static_cast<std::uint8_t>(c));
        const std::uint16_t from = volumeWord(ch.rampFromVolume, master);
        ch.rampFromVolume = 0;
        rampVolume(from, card::kVolumeTable[0]);
    }
}

void Player::updateVoices() {
    clock.phaseCounter = 1;
    for (int c = 0; c < activeChannels(); ++c) {
        ChannelState& ch = channels[c];
        card_.selectVoice(static_cast<std::uint8_t>(c));
        const bool newInstrument = ch.previousInstrument != ch.instrument;
        if (ch.trigger == TriggerKind::Restart) {
            card_.writeRegister8(card::kRegVoiceControl, card::kVoiceStop);
            card_.cardDelay();
            setVoiceAddress(card::kRegPositionHigh, ch.sampleStart, ch.sampleOffset);
            card_.cardDelay();
            // A note delay that never fired changed the instrument without reaching the card.
            if (newInstrument || ch.loopInstrument != ch.instrument) {
                setVoiceAddress(card::kRegLoopEndHigh, ch.sampleStart, ch.sampleEnd);
                setVoiceAddress(card::kRegLoopStartHigh, ch.sampleStart, ch.loopStart);
                card_.writeRegister8(card::kRegVoiceControl, card::kVoiceStop);
                ch.loopInstrument = ch.instrument;
            }
        } else if (ch.trigger == TriggerKind::InstrumentOnly && newInstrument) {
            // The new sample takes over at the place the running one has reached.
            std::uint16_t offset;
            if (ch.previousInstrument >= 1 && ch.previousInstrument <= instruments_.size()) {
                const std::uint32_t high = card_.readRegister16(card::kReadPositionHigh);
                const std::uint32_t low = card_.readRegister16(card::kReadPositionLow);
                const auto position = static_cast<std::uint16_t>(high * 128 + low / 512);
                const auto previousStart =
                    static_cast<std::uint16_t>(instruments_[ch.previousInstrument - 1].cardStart & 0xFFFF);
                offset = static_cast<std::uint16_t>(position - previousStart);
            } else {
                // No sample ran before: the new one comes in at its end, as a tracker swaps
                // a sample in when the old one finishes (a looping one enters its loop).
                offset = ch.sampleEnd;
            }
            if (offset >= ch.sampleEnd)
                offset = ch.sampleEnd > 0 ? static_cast<std::uint16_t>(ch.sampleEnd - 1) : 0;
            if (ch.sampleOffset == 0) ch.sampleOffset = offset;
            setVoiceAddress(card::kRegPositionHigh, ch.sampleStart, ch.sampleOffset);
            card_.cardDelay();
            setVoiceAddress(card::kRegLoopEndHigh, ch.sampleStart, ch.sampleEnd);
            setVoiceAddress(card::kRegLoopStartHigh, ch.sampleStart, ch.loopStart);
            ch.loopInstrument = ch.instrument;
            card_.writeRegister8(card::kRegVoiceControl, static_cast<std::uint8_t>(ch.voiceMode));
            card_.cardDelay();
        } else if (ch.trigger == TriggerKind::Idle && ch.sampleOffset != 0) {
            setVoiceAddress(card::kRegPositionHigh, ch.sampleStart, ch.sampleOffset);
            card_.cardDelay();
        }

        // Each channel reads the master volume once: the fade-out may lower it meanwhile.
        const std::uint16_t master = song.masterVolume.load(std::memory_order_relaxed);
        const std::uint16_t from = volumeWord(ch.rampFromVolume, master);
        const std::uint16_t to = volumeWord(ch.volume, master);
        if ((from >> 8) == (to >> 8)) {
            // The ramp registers only hold the high byte: no ramp could tell these apart.
            card_.writeRegister8(card::kRegRampControl, card::kRampStop);
            card_.writeRegister16(card::kRegCurrentVolume, to);
        } else {
            rampVolume(from, to);
        }
        card_.writeRegister16(card::kRegFrequency, ch.frequency);
        clock.phaseCounter = static_cast<std::uint16_t>(clock.phaseCounter * 2);
    }
    for (int c = 0; c < activeChannels(); ++c) {
        ChannelState& ch = channels[c];
        card_.selectVoice(static_cast<std::uint8_t>(c));
        if (ch.trigger == TriggerKind::Restart) {
            card_.writeRegister8(card::kRegVoiceControl, static_cast<std::uint8_t>(ch.voiceMode));
            card_.cardDelay();
        }
        ch.trigger = TriggerKind::Idle;
        ch.sampleOffset = 0;
    }
}

}  // namespace meghivo::player
