// Song sequencer: rows, patterns and order list, instruments and notes.
#include <algorithm>

#include "player/effect.h"
#include "player/player.h"
#include "player/tables.h"

namespace meghivo::player {

namespace {
constexpr std::uint16_t kRowsPerPattern = card::modfile::kRowsPerPattern;
constexpr std::uint16_t kOrderListSize = card::modfile::kOrderEntries;
constexpr std::uint32_t kCellBytes = card::modfile::kCellBytes;
constexpr std::uint8_t kRestartLimit = 120;  // restart bytes from here on (often 127) mean position 0
constexpr std::uint8_t kInstrumentCount = 31;
constexpr std::uint16_t kMaxVolume = 63;
constexpr std::uint16_t kLoopEnable = 8;
}  // namespace

std::uint16_t Player::frequencyAt(std::uint16_t period) const {
    const auto& table = card_.frequencyTable();
    return table[std::min<std::size_t>(period, table.size() - 1)];
}

Player::Cell Player::readCell(std::uint32_t position) const {
    // A cell outside the loaded patterns (a failed load, a wrapped pattern count) reads empty.
    if (patterns_.size() < kCellBytes || position > patterns_.size() - kCellBytes) return {};
    return card::modfile::decodeCell(patterns_.data() + position);
}

void Player::playerTick() {
    clock.phaseCounter = 0;
    --song.tickCounter;
    if (song.tickCounter == 0) {
        processRow();
    } else {
        effectTick();
    }
}

void Player::effectTick() {
    for (int c = 0; c < activeChannels(); ++c) {
        ChannelState& ch = channels[c];
        ch.rampFromVolume = ch.volume;
        ++ch.tickInRow;
        ch.arpeggioStep = static_cast<std::uint16_t>((ch.arpeggioStep + 1) % 3);
        if (ch.effectWord() != 0) applyTickEffect(ch);
    }
}

void Player::processRow() {
    song.tickCounter = song.speed;
    if (song.row >= kRowsPerPattern) loadNextPattern();
    for (int c = 0; c < activeChannels(); ++c) {
        ChannelState& ch = channels[c];
        const Cell cell = readCell(song.patternPosition + kCellBytes * static_cast<std::uint32_t>(c));
        ch.rampFromVolume = ch.volume;
        // Numbers past the 31 instrument slots name nothing a tracker can hold: ignored.
        if (cell.instrument != 0 && cell.instrument <= kInstrumentCount) setInstrument(ch, cell.instrument);
        if (cell.period != 0) startNote(ch, cell.period, cell.effect, cell.param);
        ch.arpeggioStep = 0;
        ch.effect = cell.effect;
        ch.effectParam = cell.param;
        const std::uint8_t sub = cell.param >> 4;
        const bool cutOrDelay =
            cell.effect == effect::kExtended && (sub == effect::kNoteCut || sub == effect::kNoteDelay);
        // From effect 7 on the row brings the pitch back from an earlier arpeggio or vibrato.
        if (cell.effect >= effect::kTremolo && !cutOrDelay) ch.frequency = frequencyAt(ch.period);
        applyRowEffect(ch);
        ch.tickInRow = 0;
    }
    ++song.row;
    song.patternPosition += static_cast<std::uint32_t>(song.channelCount) * kCellBytes;
}

void Player::loadNextPattern() {
    // Positions past the 128-entry order list end the song like its length does.
    const std::uint16_t length = std::min<std::uint16_t>(song.songLength, kOrderListSize);
    if (song.orderPosition >= length) {
        song.orderPosition = song.restartPosition < kRestartLimit ? song.restartPosition : 0;
    }
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(song.channelCount) * kCellBytes;
    song.patternPosition = song.orderList[song.orderPosition] * rowBytes * kRowsPerPattern;
    song.row = song.pendingBreakRow;
    song.patternPosition += song.pendingBreakRow * rowBytes;
    song.pendingBreakRow = 0;
    ++song.orderPosition;
}

void Player::setInstrument(ChannelState& ch, std::uint8_t instrumentNumber) {
    const card::Instrument& inst = instruments_[instrumentNumber - 1];
    ch.previousInstrument = ch.instrument;
    ch.instrument = instrumentNumber;
    ch.volume = std::min<std::uint16_t>(inst.volume, kMaxVolume);
    ch.trigger = TriggerKind::InstrumentOnly;
    ch.sampleStart = inst.cardStart & 0xFFFFF;
    ch.finetune = inst.finetune & 0x0F;
    ch.voiceMode = 0;
    ch.sampleEnd = inst.length;
    ch.loopStart = inst.loopStart;
    ch.loopLength = inst.loopLength;
    // Loops of one word or less are the format's way of saying "one-shot".
    if (ch.loopLength > 2) {
        ch.voiceMode = kLoopEnable;
        const std::uint32_t loopEnd = static_cast<std::uint32_t>(ch.loopStart) + ch.loopLength;
        if (loopEnd <= inst.length) ch.sampleEnd = static_cast<std::uint16_t>(loopEnd);
    }
}

void Player::startNote(ChannelState& ch, std::uint16_t cellPeriod, std::uint8_t cellEffect,
                       std::uint8_t cellParam) {
    ch.notePeriod = kPeriodTable[ch.finetune & 0x0F][noteIndexOf(cellPeriod)];
    // With tone portamento the note is only the slide target.
    if (cellEffect == effect::kTonePortamento || cellEffect == effect::kTonePortamentoVolumeSlide) return;
    if (cellEffect == effect::kExtended && (cellParam >> 4) == effect::kNoteDelay &&
        (cellParam & 0x0F) != 0) {
        ch.trigger = TriggerKind::Idle;  // the delay handler starts it later in the row
        return;
    }
    ch.trigger = TriggerKind::Restart;
    ch.vibratoPosition = 0;
    ch.period = ch.notePeriod;
    ch.frequency = frequencyAt(ch.period);
}

}  // namespace meghivo::player
