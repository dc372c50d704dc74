// The module loader: finds the ProTracker module at a fixed distance from the end of a
// file, keeps its patterns in a DOS block and uploads its samples into card memory.
// What a load makes of the header is the loader's own song description; the start-up hands
// it to the player.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "card/ultrasound.h"
#include "machine/services.h"

namespace meghivo::card {

enum class LoadStatus : std::uint8_t { Loaded = 0, OpenFailed = 1, OutOfMemory = 3 };

struct Instrument {
    std::uint32_t cardStart = 0;   // 20 bits used
    std::uint16_t length = 0;      // bytes; 0 means no sample
    std::uint16_t volume = 0;      // the record's byte, unchanged
    std::uint16_t finetune = 0;    // 0..15
    std::uint16_t loopStart = 0;   // bytes
    std::uint16_t loopLength = 0;  // bytes
};
using InstrumentTable = std::array<Instrument, 31>;

// What a load makes of the module's header: the loader's own record, handed to the player
// by the start-up when the load succeeded.
struct SongDescription {
    std::array<char, 4> tag{};  // the recognised tag; zeros for a module of 15 instruments
    std::uint16_t channelCount = 4;
    std::uint16_t masterVolume = 64;  // the volume the tag asks playback to start at
    std::uint8_t songLength = 0;
    std::uint8_t restartPosition = 0;
    std::array<std::uint8_t, 128> orderList{};
    InstrumentTable instruments{};
    LoadStatus status = LoadStatus::Loaded;
};

// The pan of voices 0..15 for a module of channelCount channels (0 left .. 15 right).
const std::array<std::uint8_t, 16>& panRow(std::uint16_t channelCount);

class ModuleLoader {
public:
    ModuleLoader(machine::Dos& dos, Ultrasound& card) : dos_(dos), card_(card) {}
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Loads the module that occupies the last distanceFromEnd bytes of the file at path.
    // Any bytes at all are safe to load: a damaged module loads as something silent or odd,
    // never as an access outside a buffer.
    LoadStatus loadModule(const std::string& path, std::uint32_t distanceFromEnd);
    void freeModule();

    const SongDescription& song() const { return song_; }
    LoadStatus status() const { return song_.status; }
    const InstrumentTable& instruments() const { return song_.instruments; }
    // The patterns: pattern p at p * channelCount * 256; empty until loaded.
    std::span<const std::uint8_t> patternMemory() const { return patternMemory_; }
    std::uint32_t nextFreeAddress() const { return nextFreeAddress_; }

private:
    LoadStatus readModule(std::uint16_t handle, std::uint32_t moduleStart);
    void loadInstrument(std::uint16_t handle, const std::uint8_t* record, bool loopsInWords,
                        std::span<std::uint8_t> staging, Instrument& instrument);
    void readFully(std::uint16_t handle, std::uint8_t* buffer, std::uint32_t count_bytes);

    machine::Dos& dos_;
    Ultrasound& card_;
    SongDescription song_;
    std::span<std::uint8_t> patternMemory_{};
    std::uint32_t nextFreeAddress_ = 0;
};

}  // namespace meghivo::card
