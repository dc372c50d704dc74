// The ProTracker module file, as every reader and writer of it here lays it out: named
// offsets of the header and the sample records, and the four-byte pattern cell. Used by the
// loader, the player's row reader, the composer, the fixture builder and the module check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace meghivo::card::modfile {

inline constexpr std::size_t kTitleOffset = 0;
inline constexpr std::size_t kTitleBytes = 20;

// Sample records: 31 of them behind a tag, 15 in the older layout without one.
inline constexpr std::size_t kRecordsOffset = 20;
inline constexpr std::size_t kRecordBytes = 30;
inline constexpr std::size_t kTaggedSlots = 31;
inline constexpr std::size_t kUntaggedSlots = 15;
// Fields of a record; words are big-endian, lengths and loops count words (loops count bytes
// in the 15-instrument layout).
inline constexpr std::size_t kRecordName = 0;
inline constexpr std::size_t kRecordNameBytes = 22;
inline constexpr std::size_t kRecordLengthWords = 22;
inline constexpr std::size_t kRecordFinetune = 24;
inline constexpr std::size_t kRecordVolume = 25;
inline constexpr std::size_t kRecordLoopStart = 26;
inline constexpr std::size_t kRecordLoopLength = 28;

constexpr std::size_t recordOffset(std::size_t slot) { return kRecordsOffset + kRecordBytes * slot; }

// Song length, restart position and the order list follow the last record.
constexpr std::size_t songLengthOffset(std::size_t slots) { return recordOffset(slots); }
constexpr std::size_t restartOffset(std::size_t slots) { return songLengthOffset(slots) + 1; }
constexpr std::size_t orderListOffset(std::size_t slots) { return songLengthOffset(slots) + 2; }
inline constexpr std::size_t kOrderEntries = 128;

inline constexpr std::size_t kTagOffset = orderListOffset(kTaggedSlots) + kOrderEntries;
inline constexpr std::size_t kTagBytes = 4;
// Where the patterns begin: behind the tag, or behind the order list without one.
inline constexpr std::size_t kHeaderBytes = kTagOffset + kTagBytes;
inline constexpr std::size_t kUntaggedHeaderBytes = orderListOffset(kUntaggedSlots) + kOrderEntries;

// Patterns: 64 rows of one cell per channel, then the samples in record order.
inline constexpr std::size_t kRowsPerPattern = 64;
inline constexpr std::size_t kCellBytes = 4;
constexpr std::size_t patternBytes(std::size_t channels) { return kRowsPerPattern * kCellBytes * channels; }

// A cell: instrument 0..31 (high nibble in byte 0, low in byte 2), a 12-bit period, the
// effect number 0..15 and its parameter.
struct Cell {
    std::uint16_t period = 0;
    std::uint8_t instrument = 0;
    std::uint8_t effect = 0;
    std::uint8_t param = 0;
};

constexpr std::array<std::uint8_t, kCellBytes> encodeCell(const Cell& cell) {
    return {static_cast<std::uint8_t>((cell.instrument & 0xF0) | ((cell.period >> 8) & 0x0F)),
            static_cast<std::uint8_t>(cell.period & 0xFF),
            static_cast<std::uint8_t>(((cell.instrument & 0x0F) << 4) | (cell.effect & 0x0F)), cell.param};
}

constexpr Cell decodeCell(const std::uint8_t* bytes) {
    return {static_cast<std::uint16_t>(((bytes[0] & 0x0F) << 8) | bytes[1]),
            static_cast<std::uint8_t>((bytes[0] & 0xF0) | (bytes[2] >> 4)),
            static_cast<std::uint8_t>(bytes[2] & 0x0F), bytes[3]};
}

static_assert(kTagOffset == 1080 && kHeaderBytes == 1084 && kUntaggedHeaderBytes == 600);

}  // namespace meghivo::card::modfile
