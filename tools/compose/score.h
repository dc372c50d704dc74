// The text score: instruments, tracks (short runs of cells), patterns built from tracks, and
// the order list. See assets/music/invitation.score for the notation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "card/module_layout.h"
#include "synth.h"

namespace compose {

constexpr int kRowsPerPattern = 64;
constexpr int kChannelCount = 4;
constexpr int kInstrumentSlots = 31;

// Periods of notes C-1 .. B-3 at finetune 0, the only notes the score can write.
constexpr std::array<std::uint16_t, 36> kNotePeriods{
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

using Cell = meghivo::card::modfile::Cell;

using Pattern = std::array<std::array<Cell, kChannelCount>, kRowsPerPattern>;

struct Instrument {
    int number = 0;
    Voice voice = Voice::Kick;
    std::size_t lengthBytes = 0;
    int volume = 64;
    int finetune = 0;
    std::string name;
};

struct Song {
    std::string title;
    int restart = 127;
    std::vector<Instrument> instruments;
    std::map<int, Pattern> patterns;
    std::vector<int> order;
};

class ScoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Effects the player ignores are refused, so the score cannot ask for what will not sound.
bool isPlayableEffect(int effect, int param);

// Reads a whole score; every fault throws ScoreError "<source>:<line>: <what>".
Song parseScore(std::istream& in, const std::string& sourceName);

}  // namespace compose
