#include "module_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace compose {
namespace {

void putWord(std::vector<std::uint8_t>& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

void putText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < std::min(text.size(), width); ++i)
        out[at + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace

std::vector<std::uint8_t> buildModule(const Song& song) {
    constexpr std::size_t HeaderBytes = 1084;
    constexpr std::size_t PatternBytes = RowsPerPattern * ChannelCount * 4;
    const int highest = *std::max_element(song.order.begin(), song.order.end());
    const auto patternCount = static_cast<std::size_t>(highest + 1);

    std::vector<std::uint8_t> out(HeaderBytes + patternCount * PatternBytes, 0);
    putText(out, 0, song.title, 20);

    std::vector<const Instrument*> slots(InstrumentSlots, nullptr);
    for (const Instrument& ins : song.instruments) slots[static_cast<std::size_t>(ins.number - 1)] = &ins;

    std::vector<std::uint8_t> sampleBytes;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Instrument* ins = slots[i];
        if (!ins) continue;
        const std::size_t record = 20 + 30 * i;
        Sample sample;
        try {
            sample = synthesise(ins->voice, ins->lengthBytes);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("instrument " + std::to_string(ins->number) + ": " + e.what());
        }
        putText(out, record, ins->name, 22);
        putWord(out, record + 22, sample.data.size() / 2);
        out[record + 24] = static_cast<std::uint8_t>(ins->finetune & 0x0F);
        out[record + 25] = static_cast<std::uint8_t>(ins->volume);
        putWord(out, record + 26, sample.loopStartBytes / 2);
        putWord(out, record + 28, sample.loopLengthBytes / 2);
        for (std::int8_t v : sample.data) sampleBytes.push_back(static_cast<std::uint8_t>(v));
    }
    // Empty slots still say "no loop" with a loop length of one word, as trackers write them.
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (!slots[i]) putWord(out, 20 + 30 * i + 28, 1);

    out[950] = static_cast<std::uint8_t>(song.order.size());
    out[951] = static_cast<std::uint8_t>(song.restart);
    for (std::size_t i = 0; i < song.order.size(); ++i)
        out[952 + i] = static_cast<std::uint8_t>(song.order[i]);
    putText(out, 1080, "M.K.", 4);

    for (const auto& [number, pattern] : song.patterns) {
        std::size_t at = HeaderBytes + static_cast<std::size_t>(number) * PatternBytes;
        for (const auto& row : pattern)
            for (const Cell& cell : row) {
                out[at++] = static_cast<std::uint8_t>((cell.instrument & 0xF0) | (cell.period >> 8));
                out[at++] = static_cast<std::uint8_t>(cell.period & 0xFF);
                out[at++] = static_cast<std::uint8_t>(((cell.instrument & 0x0F) << 4) | cell.effect);
                out[at++] = cell.param;
            }
    }
    out.insert(out.end(), sampleBytes.begin(), sampleBytes.end());
    return out;
}

}  // namespace compose
