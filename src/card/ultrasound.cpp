/*
 * Drives the sound card through its ports. probeCard tries each candidate base port with testPort,
 * which resets the chip and checks that card memory keeps a byte, and leaves basePort_ on the port
 * that answered. initCard builds the frequency table, resets the chip, stops every voice, clears
 * pending interrupts and turns on the DAC. Every register access goes through basePort_, so a port
 * must be found or set before initCard.
 */
#include "card/ultrasound.h"

namespace meghivo::card {

namespace {

// Candidates step by 0x10, so the ports tried are 0x210 through 0x260.
constexpr std::uint16_t kFirstCandidatePort = 0x210;
constexpr std::uint16_t kPastLastCandidatePort = 0x270;
// The probe cannot lean on a card it has not found yet, so it delays on a port no card uses.
constexpr std::uint16_t kProbeDelayPort = 0x300;

}  // namespace

// Card volume words, step 0 (the rest level of idle voices) to 63.
const VolumeTable kVolumeTable = {
    0x4E20, 0x98D0, 0xA1A0, 0xA6A0, 0xABA0, 0xB010, 0xB280, 0xB4A0, 0xB700, 0xB930, 0xBB50, 0xBD90, 0xBFB0,
    0xC0D0, 0xC1E0, 0xC300, 0xC3F0, 0xC500, 0xC610, 0xC6F0, 0xC7E0, 0xC8E0, 0xC9E0, 0xCAF0, 0xCBC0, 0xCCE0,
    0xCDC0, 0xCEB0, 0xCFA0, 0xD040, 0xD0C0, 0xD150, 0xD1A0, 0xD230, 0xD2C0, 0xD320, 0xD380, 0xD410, 0xD480,
    0xD4E0, 0xD550, 0xD5C0, 0xD630, 0xD6A0, 0xD720, 0xD790, 0xD810, 0xD890, 0xD900, 0xD990, 0xD9D0, 0xDA50,
    0xDAD0, 0xDB20, 0xDBB0, 0xDBF0, 0xDC80, 0xDCD0, 0xDD60, 0xDDB0, 0xDE40, 0xDE90, 0xDF30, 0xDF80,
};

std::uint16_t frequencyWord(std::uint16_t period) {
    if (period < kLowestPeriod) return 0;
    // Example: period 428 gives q = 8363 and t = 836300; 836300 / 3030 is 276 remainder 20, so the
    // word is 276.
    const std::uint32_t q = 3579364u / period;
    const std::uint32_t t = q * 100u;
    // Round to nearest; t is a multiple of 100, so the remainder is never exactly half.
    return static_cast<std::uint16_t>(t / 3030u + (t % 3030u >= 1515u ? 1u : 0u));
}

FrequencyTable makeFrequencyTable() {
    FrequencyTable table{};
    // Entries below kLowestPeriod keep the zero of the value-initialised table, as frequencyWord
    // gives for them.
    for (std::uint16_t p = kLowestPeriod; p <= kHighestPeriod; ++p) table[p] = frequencyWord(p);
    return table;
}

std::uint16_t Ultrasound::frequencyOf(std::uint16_t period) const {
    // Until initCard fills frequencyTable_, every period in its range reads 0.
    return period <= kHighestPeriod ? frequencyTable_[period] : frequencyWord(period);
}

bool Ultrasound::probeCard() {
    // If no port answers, basePort_ is left at 0x270, past the last candidate.
    for (basePort_ = kFirstCandidatePort; basePort_ < kPastLastCandidatePort; basePort_ += 0x10)
        if (testPort()) return true;
    return false;
}

bool Ultrasound::testPort() {
    writeRegister8(kRegReset, kResetHold);
    for (int i = 0; i < 14; ++i) bus_.in8(kProbeDelayPort);
    writeRegister8(kRegReset, kResetRun);
    pokeCardMemory(0x00000, 0xAA);
    // On a card whose memory mirrors 64 KB, this lands on address 0 too.
    pokeCardMemory(0x10000, 0x55);
    const std::uint8_t kept = peekCardMemory(0x00000);
    pokeCardMemory(0x00000, 0x00);
    // The chip is left held in reset whatever the result; initCard takes it out again.
    writeRegister8(kRegReset, kResetHold);
    return kept == 0xAA;
}

void Ultrasound::initCard() {
    frequencyTable_ = makeFrequencyTable();

    writeRegister8(kRegReset, kResetHold);
    cardDelay();
    writeRegister8(kRegReset, kResetRun);
    cardDelay();

    writeRegister8(kRegDmaControl, 0);
    writeRegister8(kRegTimerControl, 0);
    writeRegister8(kRegSamplingControl, 0);
    // With 20 active voices this writes 0xC0 | 19 = 0xD3.
    writeRegister8(kRegActiveVoices, kActiveVoicesHigh | (kActiveVoices - 1));

    // Pending interrupts are cleared by reading their sources.
    bus_.in8(port(kInterruptStatus));
    readRegister8(kRegDmaControl);
    readRegister8(kRegSamplingControl);
    readRegister8(kReadInterruptSource);

    for (int voice = 31; voice >= 0; --voice) {
        selectVoice(static_cast<std::uint8_t>(voice));
        writeRegister8(kRegVoiceControl, kVoiceStop);
        writeRegister8(kRegRampControl, kRampStop);
    }

    // The same three sources are read again once every voice is stopped, before the DAC and
    // interrupts are turned on.
    readRegister8(kRegDmaControl);
    readRegister8(kRegSamplingControl);
    readRegister8(kReadInterruptSource);

    writeRegister8(kRegReset, kResetRunDacIrq);

    // Active voices start at volume step 0, the idle rest level, with the fastest ramp rate.
    for (std::uint8_t voice = 0; voice < kActiveVoices; ++voice) {
        selectVoice(voice);
        writeRegister8(kRegRampRate, kRampRateFastest);
        writeRegister16(kRegCurrentVolume, kVolumeTable[0]);
    }
}

void Ultrasound::setVoiceAddress(std::uint8_t highRegister, std::uint32_t address) {
    // The high word carries address bits 19..7, the low word bits 6..0 in its top seven bits:
    // 0x12345 becomes 0x0246 and 0x8A00.
    writeRegister16(highRegister, static_cast<std::uint16_t>((address >> 7) & 0x1FFF));
    writeRegister16(static_cast<std::uint8_t>(highRegister + 1),
                    static_cast<std::uint16_t>((address & 0x7F) << 9));
}

void Ultrasound::cardDelay() {
    for (int i = 0; i < 6; ++i) bus_.in8(basePort_);
}

}  // namespace meghivo::card
