// Effects: what each cell's effect does on its row tick and on the later ticks of the row.
#include <algorithm>

#include "player/effect.h"
#include "player/player.h"
#include "player/tables.h"

namespace meghivo::player {

namespace {
constexpr std::uint16_t kMaxVolume = 63;
constexpr std::uint16_t kLastRow = 63;
constexpr std::uint8_t kLastNote = kNoteCount - 1;

std::uint8_t high(std::uint8_t param) { return param >> 4; }
std::uint8_t low(std::uint8_t param) { return param & 0x0F; }

std::uint16_t volumeUp(std::uint16_t volume, unsigned step) {
    return static_cast<std::uint16_t>(std::min<unsigned>(volume + step, kMaxVolume));
}
std::uint16_t volumeDown(std::uint16_t volume, unsigned step) {
    return static_cast<std::uint16_t>(volume > step ? volume - step : 0);
}
// Period down by step, never below the minimum (nor below zero).
std::uint16_t periodDown(std::uint16_t period, unsigned step, std::uint16_t minimum) {
    // With period 120, step 10 and minimum 113, 120 is below 123, so the result is 113, not 110.
    return period >= step + minimum ? static_cast<std::uint16_t>(period - step) : minimum;
}
std::uint16_t periodUp(std::uint16_t period, unsigned step, std::uint16_t maximum) {
    return static_cast<std::uint16_t>(std::min<unsigned>(period + step, maximum));
}
}  // namespace

// Bounds for the channel's finetune row: the last note's entry serves as the lower period bound,
// the first note's as the upper.
std::uint16_t Player::rowMinimum(const ChannelState& ch) const {
    return kPeriodTable[ch.finetune & 0x0F][kLastNote];
}
std::uint16_t Player::rowMaximum(const ChannelState& ch) const { return kPeriodTable[ch.finetune & 0x0F][0]; }

void Player::portamentoUp(ChannelState& ch, std::uint8_t step) {
    ch.period = periodDown(ch.period, step, rowMinimum(ch));
    ch.frequency = frequencyAt(ch.period);
}

void Player::portamentoDown(ChannelState& ch, std::uint8_t step) {
    ch.period = periodUp(ch.period, step, rowMaximum(ch));
    ch.frequency = frequencyAt(ch.period);
}

// Runs once per channel from processRow, after the cell's instrument and note. It leaves in
// effectParam the parameter that applyTickEffect reads on the row's later ticks.
void Player::applyRowEffect(ChannelState& ch) {
    const std::uint8_t param = ch.effectParam;
    switch (ch.effect) {
    case effect::kArpeggio:  // base, +x and +y semitones, capped at B-3
        if (param != 0) {
            const PeriodRow& row = kPeriodTable[ch.finetune & 0x0F];
            // At note 10 with parameter 0x37, the three periods are those of notes 10, 13 and 17,
            // each capped at kLastNote.
            const unsigned note = noteIndexOf(ch.period);
            ch.arpeggioPeriods[0] = row[note];
            ch.arpeggioPeriods[1] = row[std::min<unsigned>(note + high(param), kLastNote)];
            ch.arpeggioPeriods[2] = row[std::min<unsigned>(note + low(param), kLastNote)];
        }
        break;
    case effect::kTonePortamento: {  // 00 reuses the last speed
        const std::uint8_t speed = param != 0 ? param : ch.portaSpeed;
        ch.portaSpeed = speed;
        ch.effectParam = speed;
        break;
    }
    case effect::kVibrato: {  // either nibble 0 reuses the remembered one
        const std::uint8_t depth = low(param) != 0 ? low(param) : ch.vibratoDepth;
        // The speed is kept in high-nibble form, so speed | depth rebuilds a whole parameter;
        // effect 6 shifts it back with high().
        const std::uint8_t speed = (param & 0xF0) != 0 ? (param & 0xF0) : ch.vibratoSpeed;
        ch.vibratoDepth = depth;
        ch.vibratoSpeed = speed;
        ch.effectParam = static_cast<std::uint8_t>(speed | depth);
        break;
    }
    case effect::kSampleOffset: {  // kept inside the sample
        std::uint32_t offset = static_cast<std::uint32_t>(param) << 8;
        // Parameter 0x12 asks for offset 0x1200; with sampleEnd 0x1000 it becomes 0x0FFF, and an
        // empty sample gives 0.
        if (offset >= ch.sampleEnd) offset = ch.sampleEnd > 0 ? ch.sampleEnd - 1u : 0u;
        ch.sampleOffset = static_cast<std::uint16_t>(offset);
        break;
    }
    case effect::kPositionJump:  // the row advance after this tick makes row 64
        // On the next row tick, loadNextPattern starts at this order position, or at the restart
        // position if it is past the song length.
        song.orderPosition = param;
        song.row = kLastRow;
        break;
    case effect::kSetVolume: ch.volume = std::min<std::uint16_t>(param, kMaxVolume); break;
    case effect::kPatternBreak: {  // the parameter reads as two decimal digits
        // 0x25 gives row 25; 0x5F gives 65, which is then capped to 63. loadNextPattern starts the
        // next pattern at pendingBreakRow.
        const unsigned target = param >= 0x64 ? kLastRow : 10u * high(param) + low(param);
        song.row = kLastRow;
        song.pendingBreakRow = static_cast<std::uint16_t>(std::min<unsigned>(target, kLastRow));
        break;
    }
    case effect::kExtended: applyExtendedRow(ch); break;
    case effect::kSetSpeed:
        if (param == 0) break;
        if (param < 0x20) {
            song.speed = param;
            song.tickCounter = param;  // the current row already lasts that long
        } else {
            // Values from 0x20 up are a tempo: 2 * 125 / 5 gives 50 ticks per second, the starting
            // rate.
            setTickRate(static_cast<std::uint16_t>(2u * param / 5u));
        }
        break;
    default:  // 1, 2, 5, 6, A act on later ticks; 7 and 8 are not played
        break;
    }
}

void Player::applyExtendedRow(ChannelState& ch) {
    const std::uint8_t x = low(ch.effectParam);
    switch (high(ch.effectParam)) {
    case effect::kFinePortamentoUp: portamentoUp(ch, x); break;
    case effect::kFinePortamentoDown: portamentoDown(ch, x); break;
    case effect::kFineVolumeUp: ch.volume = volumeUp(ch.volume, x); break;
    case effect::kFineVolumeDown: ch.volume = volumeDown(ch.volume, x); break;
    default:  // E9, EC, ED act on later ticks; the rest are not played
        break;
    }
}

// Called by effectTick on each tick after the row tick, and only when the effect word is non-zero,
// so arpeggio with parameter 0 never reaches it.
void Player::applyTickEffect(ChannelState& ch) {
    const std::uint8_t param = ch.effectParam;
    switch (ch.effect) {
    // arpeggioStep is 0 on the row tick and effectTick advances it before this call, so the later
    // ticks play +x, +y, base, +x and so on.
    case effect::kArpeggio: ch.frequency = frequencyAt(ch.arpeggioPeriods[ch.arpeggioStep % 3]); break;
    case effect::kPortamentoUp: portamentoUp(ch, param); break;
    case effect::kPortamentoDown: portamentoDown(ch, param); break;
    case effect::kTonePortamento: tonePortamento(ch, param); break;
    case effect::kVibrato: vibrato(ch, high(param), low(param)); break;
    case effect::kTonePortamentoVolumeSlide:
        volumeSlideBoth(ch, param);
        // Effect 5's parameter is the volume slide, so the slide speed is the one remembered from
        // the last effect 3.
        tonePortamento(ch, ch.portaSpeed);
        break;
    case effect::kVibratoVolumeSlide:
        volumeSlideBoth(ch, param);
        vibrato(ch, high(ch.vibratoSpeed), ch.vibratoDepth);
        break;
    case effect::kVolumeSlide:  // an up nibble wins over a down nibble
        // Parameter 0x42 raises the volume by 4 and ignores the 2.
        ch.volume = high(param) != 0 ? volumeUp(ch.volume, high(param)) : volumeDown(ch.volume, low(param));
        break;
    case effect::kExtended: applyExtendedTick(ch); break;
    default: break;
    }
}

void Player::applyExtendedTick(ChannelState& ch) {
    const std::uint8_t x = low(ch.effectParam);
    switch (high(ch.effectParam)) {
    case effect::kRetrigger:  // every x ticks: counting starts over at each restart
        // effectTick raises tickInRow before this call; resetting it here makes E93 restart the
        // note at ticks 3, 6, 9 and so on.
        if (ch.tickInRow == x) {
            ch.trigger = TriggerKind::Restart;
            ch.tickInRow = 0;
        }
        break;
    case effect::kNoteCut:  // the voice stops moving, its volume stays
        if (ch.tickInRow == x) {
            ch.period = 0;
            ch.frequency = 0;
        }
        break;
    case effect::kNoteDelay:  // the held-back note starts now
        if (ch.tickInRow == x) {
            ch.trigger = TriggerKind::Restart;
            ch.vibratoPosition = 0;
            // For a delayed note, startNote stored notePeriod but left period and trigger alone;
            // both are set here.
            ch.period = ch.notePeriod;
            ch.frequency = frequencyAt(ch.period);
        }
        break;
    default: break;
    }
}

// Steps the period toward notePeriod and stops exactly on it: from 300 toward 254 at speed 32 it
// goes to 268, then to 254.
void Player::tonePortamento(ChannelState& ch, std::uint8_t speed) {
    const std::uint16_t target = ch.notePeriod;
    if (ch.period < target) {
        ch.period = static_cast<std::uint16_t>(std::min<unsigned>(ch.period + speed, target));
    } else if (ch.period > target) {
        ch.period = periodDown(ch.period, speed, target);
    }
    ch.frequency = frequencyAt(ch.period);
}

void Player::vibrato(ChannelState& ch, std::uint8_t speedNibble, std::uint8_t depth) {
    // The position wraps at 256 as a byte. Its first half lowers the period and its second half
    // raises it. Only the frequency takes the offset, so period stays the base.
    ch.vibratoPosition = static_cast<std::uint8_t>(ch.vibratoPosition + 4 * speedNibble);
    const unsigned delta = kSineTable[(ch.vibratoPosition >> 2) & 31] * depth / 128u;
    // 16-bit arithmetic as the card sees it: a wrap below zero lands on the row maximum.
    std::uint16_t p = ch.vibratoPosition < 128 ? static_cast<std::uint16_t>(ch.period - delta)
                                               : static_cast<std::uint16_t>(ch.period + delta);
    p = std::clamp(p, rowMinimum(ch), rowMaximum(ch));
    ch.frequency = frequencyAt(p);
}

void Player::volumeSlideBoth(ChannelState& ch, std::uint8_t param) {
    // Unlike effect A, both nibbles count: volume 2 with 0x05 gives -3, clamped to 0, and volume
    // 10 with 0x31 gives 12.
    const int volume = static_cast<int>(ch.volume) + high(param) - low(param);
    ch.volume = static_cast<std::uint16_t>(std::clamp(volume, 0, static_cast<int>(kMaxVolume)));
}

}  // namespace meghivo::player
