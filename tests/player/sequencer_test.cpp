// Sequencer: order list, restart and jump rules, cell decoding into channel requests,
// and modules whose data lies outside the tables.
#include <gtest/gtest.h>

#include "player/tables.h"
#include "rig.h"

namespace playertest {
namespace {

using modfixtures::Cell;
using player::TriggerKind;

// These are spot checks of single entries; the first index is the finetune row, since row 8
// holding 907 for the first note matches the finetune -8 case below.
TEST(Tables, PeriodAndNoteIndexTables) {
    EXPECT_EQ(player::kPeriodTable[8][10], 504);
    EXPECT_EQ(player::kPeriodTable[13][17], 338);
    EXPECT_EQ(player::kPeriodTable[7][35], 108);
    EXPECT_EQ(player::kPeriodTable[8][0], 907);
    // Every row falls left to right, so its ends are the slide limits.
    for (const auto& row : player::kPeriodTable)
        for (int n = 1; n < player::kNoteCount; ++n) EXPECT_LT(row[n], row[n - 1]);
    // Each pair is a period and the note it maps to, placed at the split points: 809 still maps to
    // note 0 but 808 to note 1, and every period from 113 down to 0 maps to the last note, 35.
    const std::pair<int, int> indices[] = {{856, 0},  {809, 0},  {808, 1},  {763, 1},  {214, 24},
                                           {121, 33}, {120, 34}, {114, 34}, {113, 35}, {0, 35}};
    for (auto [period, note] : indices) EXPECT_EQ(player::NoteIndexTable[period], note) << period;
    // The 857 entries cover every period from 0 through 856.
    EXPECT_EQ(player::NoteIndexTable.size(), 857u);
}

// The pattern each row tick plays, with the row it starts at, over `rows` rows.
std::vector<std::pair<int, int>> walk(Rig& rig, int rows) {
    std::vector<std::pair<int, int>> starts;
    rig.song.speed = 1;
    for (int i = 0; i < rows; ++i) {
        // Read before the call: a row count of 64 or more means this call starts a new pattern,
        // and that includes the first call.
        const bool loads = rig.song.row >= 64;
        rig.player.processRow();
        if (loads) {
            const std::uint32_t rowBytes = rig.song.channelCount * 4u;
            // patternPosition points past the row just played, so one row is stepped back. With 4
            // channels a row is 16 bytes and a pattern is 1024: position 2064 steps back to 2048,
            // which is pattern 2, row 0.
            const std::uint32_t first = rig.song.patternPosition - rowBytes;
            starts.emplace_back(first / (rowBytes * 64), first % (rowBytes * 64) / rowBytes);
        }
    }
    return starts;
}

// Orders 2, 0, 1 play patterns 2, 0, 1. Past the end the song goes to the restart position, except
// that 120 and 127 both act as 0; with length 0 even the first load goes to position 2, which
// holds pattern 1.
TEST(Sequencer, OrderListRestartRules) {
    struct Case {
        const char* name;
        std::uint8_t songLength;
        std::uint8_t restart;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"restart below 120", 3, 1, {2, 0, 1, 0, 1, 0}},
        {"restart 127 means 0", 3, 127, {2, 0, 1, 2, 0, 1}},
        {"restart 120 means 0", 3, 120, {2, 0, 1, 2, 0, 1}},
        {"length 0 replays the restart position", 0, 2, {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.song.songLength = c.songLength;
        rig.song.restartPosition = c.restart;
        rig.song.orderList[0] = 2;
        rig.song.orderList[1] = 0;
        rig.song.orderList[2] = 1;
        // All cells are empty, so every pattern runs its 64 rows, and 64 * 6 rows give six starts,
        // each at row 0.
        PatternBytes patterns(4, 3);
        rig.load(patterns);
        std::vector<int> played;
        for (auto [pattern, row] : walk(rig, 64 * 6)) {
            played.push_back(pattern);
            EXPECT_EQ(row, 0);
        }
        EXPECT_EQ(played, c.expected) << c.name;
    }
}

// The first tick loads order position 0, which is pattern 1, and plays its row 0, leaving order
// position and row pointing at what follows.
TEST(Sequencer, FirstTickPlaysRow0OfPosition0) {
    Rig rig;
    rig.song.orderList[0] = 1;
    rig.instruments[0] = makeInstrument(0, 100);
    PatternBytes patterns(4, 2);
    patterns.set(1, 0, 2, {428, 1, 0, 0});
    rig.load(patterns);
    rig.player.playerTick();
    EXPECT_EQ(rig.song.orderPosition, 1);
    EXPECT_EQ(rig.song.row, 1);
    EXPECT_EQ(rig.player.channels[2].period, 428);
    EXPECT_EQ(rig.player.channels[2].trigger, TriggerKind::Restart);
    EXPECT_EQ(rig.song.tickCounter, 6);
}

TEST(Sequencer, JumpsAndBreaks) {
    // D parameters are two decimal digits, high nibble times ten plus low: 0x32 is row 32 and 0x0A
    // is 0 * 10 + 10 = 10, while 0x5E is 64 and 0xFF is 165, both clamped to 63. B names an order
    // position; with D in the same row both apply, and a position past the song length goes to the
    // restart position.
    struct Case {
        const char* name;
        int row;  // the row of pattern 0 that holds the effects
        std::vector<Cell> cells;
        std::pair<int, int> next;  // pattern and row the next row tick plays
    };
    // Order 0, 1, 2, 3 plays patterns 0, 1, 2, 3; restart at 2.
    const Case cases[] = {
        {"D32", 5, {{0, 0, 0xD, 0x32}}, {1, 32}},
        {"D0A", 5, {{0, 0, 0xD, 0x0A}}, {1, 10}},
        {"D00", 5, {{0, 0, 0xD, 0x00}}, {1, 0}},
        {"D5E", 5, {{0, 0, 0xD, 0x5E}}, {1, 63}},
        {"D64", 5, {{0, 0, 0xD, 0x64}}, {1, 63}},
        {"DFF", 5, {{0, 0, 0xD, 0xFF}}, {1, 63}},
        {"two D: the last channel wins", 5, {{0, 0, 0xD, 0x10}, {0, 0, 0xD, 0x20}}, {1, 20}},
        {"B03", 5, {{0, 0, 0xB, 0x03}}, {3, 0}},
        {"B02 with D10", 5, {{0, 0, 0xB, 0x02}, {0, 0, 0xD, 0x10}}, {2, 10}},
        {"B00 in the last row", 63, {{0, 0, 0xB, 0x00}}, {0, 0}},
        {"B past the song takes the restart", 5, {{0, 0, 0xB, 0x40}}, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.song.songLength = 4;
        rig.song.restartPosition = 2;
        for (int i = 0; i < 4; ++i) rig.song.orderList[i] = static_cast<std::uint8_t>(i);
        PatternBytes patterns(4, 4);
        for (std::size_t ch = 0; ch < c.cells.size(); ++ch)
            patterns.set(0, c.row, static_cast<int>(ch), c.cells[ch]);
        rig.load(patterns);
        // Rows 0 to c.row take c.row + 1 calls and the next call loads the jump target, so exactly
        // two starts appear.
        const auto starts = walk(rig, c.row + 2);
        ASSERT_EQ(starts.size(), 2u) << c.name;
        EXPECT_EQ(starts[1], c.next) << c.name;
    }
}

TEST(Sequencer, OrderPositionsStayInsideTheOrderList) {
    // A song length above 128 ends the song at position 127 like a length of 128.
    Rig rig;
    rig.song.songLength = 200;
    rig.song.restartPosition = 5;
    // Every other position plays pattern 0, so position 127 (pattern 1) and position 5 (pattern 2)
    // stand out.
    rig.song.orderList.fill(0);
    rig.song.orderList[127] = 1;
    rig.song.orderList[5] = 2;
    PatternBytes patterns(4, 3);
    rig.load(patterns);
    // The 130 patterns are positions 0 to 127, then 5 and 6 after the wrap.
    const auto starts = walk(rig, 64 * 130);
    ASSERT_EQ(starts.size(), 130u);
    EXPECT_EQ(starts[127].first, 1);
    EXPECT_EQ(starts[128].first, 2);  // back at position 5
}

struct NoteCase {
    const char* name;
    Cell cell;
    std::uint16_t finetune;  // of instrument 1, which the cell names when it has one
    TriggerKind trigger;
    std::uint16_t period;  // after the row tick; the channel played period 428 before
    std::uint16_t notePeriod;
};

// A cell's period is reduced to its note and replayed from the finetune's row: 855 and anything
// above 856 become C-1, which is 856 at finetune 0 and 907 at finetune 8, and 100 lands on B-3,
// 113. Tone portamento and ED2 set only the target notePeriod, and instrument 40 is dropped.
TEST(Sequencer, CellsBecomeChannelRequests) {
    const NoteCase cases[] = {
        {"empty", {0, 0, effect::kArpeggio, 0}, 0, TriggerKind::Idle, 428, 428},
        {"instrument only", {0, 1, effect::kArpeggio, 0}, 0, TriggerKind::InstrumentOnly, 428, 428},
        {"note", {214, 0, effect::kArpeggio, 0}, 0, TriggerKind::Restart, 214, 214},
        {"note with instrument", {214, 1, effect::kArpeggio, 0}, 0, TriggerKind::Restart, 214, 214},
        {"855 is C-1 at finetune 0", {855, 1, effect::kArpeggio, 0}, 0, TriggerKind::Restart, 856, 856},
        {"855 is C-1 at finetune -8", {855, 1, effect::kArpeggio, 0}, 8, TriggerKind::Restart, 907, 907},
        {"100 is B-3", {100, 0, effect::kArpeggio, 0}, 0, TriggerKind::Restart, 113, 113},
        {"above 856 is C-1", {1000, 1, effect::kArpeggio, 0}, 8, TriggerKind::Restart, 907, 907},
        {"tone portamento keeps period",
         {214, 0, effect::kTonePortamento, 5},
         0,
         TriggerKind::Idle,
         428,
         214},
        {"tone portamento with instrument",
         {214, 1, effect::kTonePortamentoVolumeSlide, 0},
         0,
         TriggerKind::InstrumentOnly,
         428,
         214},
        {"ED2 holds the note back", {214, 1, effect::kExtended, 0xD2}, 0, TriggerKind::Idle, 428, 214},
        {"ED0 plays at once", {214, 0, effect::kExtended, 0xD0}, 0, TriggerKind::Restart, 214, 214},
        {"instrument above 31 is ignored",
         {214, 40, effect::kArpeggio, 0},
         0,
         TriggerKind::Restart,
         214,
         214},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Instrument 1 carries the case's finetune; cells that name no instrument, or 40, leave
        // the channel's instrument at 0.
        rig.instruments[0] = makeInstrument(0x400, 2000, 30, c.finetune);
        PatternBytes patterns(4, 1);
        patterns.set(0, 0, 0, c.cell);
        rig.load(patterns);
        auto& ch = rig.player.channels[0];
        // The channel already plays 428, so cases that start no note expect 428 unchanged.
        ch.period = ch.notePeriod = 428;
        ch.frequency = rig.freq(428);
        // This is a marker: only a restart resets it to 0.
        ch.vibratoPosition = 77;
        rig.player.playerTick();
        EXPECT_EQ(ch.trigger, c.trigger) << c.name;
        EXPECT_EQ(ch.period, c.period) << c.name;
        // The frequency always tracks the period, even where the period is unchanged.
        EXPECT_EQ(ch.frequency, rig.freq(c.period)) << c.name;
        EXPECT_EQ(ch.notePeriod, c.notePeriod) << c.name;
        EXPECT_EQ(ch.vibratoPosition, c.trigger == TriggerKind::Restart ? 0 : 77) << c.name;
        EXPECT_EQ(ch.instrument, c.cell.instrument == 1 ? 1 : 0) << c.name;
    }
}

// Cell {0, 5, 0, 0} names instrument 5, held in slot 4. Volume is capped at 63; a loop longer than
// 2 bytes sets voiceMode 8 and ends the sample at loopStart + loopLength, clamped to the length,
// so 900 + 200 ends at 1000.
TEST(Sequencer, InstrumentParameters) {
    struct Case {
        const char* name;
        card::Instrument instrument;
        std::uint16_t volume, voiceMode, sampleEnd;
    };
    const Case cases[] = {
        {"volume 64 plays as 63", makeInstrument(0x10, 1000, 64), 63, 0, 1000},
        {"volume 200 plays as 63", makeInstrument(0x10, 1000, 200), 63, 0, 1000},
        {"loop of 2 bytes is one-shot", makeInstrument(0x10, 1000, 20, 0, 100, 2), 20, 0, 1000},
        {"loop of 4 bytes loops", makeInstrument(0x10, 1000, 20, 0, 100, 4), 20, 8, 104},
        {"loop past the end still loops", makeInstrument(0x10, 1000, 20, 0, 900, 200), 20, 8, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.instruments[4] = c.instrument;
        PatternBytes patterns(4, 1);
        patterns.set(0, 0, 1, {0, 5, 0, 0});
        rig.load(patterns);
        rig.player.playerTick();
        const auto& ch = rig.player.channels[1];
        EXPECT_EQ(ch.volume, c.volume) << c.name;
        EXPECT_EQ(ch.voiceMode, c.voiceMode) << c.name;
        EXPECT_EQ(ch.sampleEnd, c.sampleEnd) << c.name;
        EXPECT_EQ(ch.sampleStart, 0x10u) << c.name;
    }
}

// Row 0 starts instrument 1 at volume 40, row 1's effect C sets 10, and row 2 names instrument 1
// alone; speed 1 makes every tick a row.
TEST(Sequencer, RepeatedInstrumentNumberReloadsWithoutMovingTheVoice) {
    Rig rig;
    rig.instruments[0] = makeInstrument(0x800, 3000, 40);
    PatternBytes patterns(4, 1);
    patterns.set(0, 0, 0, {428, 1, 0, 0}).set(0, 1, 0, {0, 0, 0xC, 10}).set(0, 2, 0, {0, 1, 0, 0});
    rig.load(patterns);
    rig.song.speed = 1;
    rig.tick();
    rig.tick();
    EXPECT_EQ(rig.player.channels[0].volume, 10);
    // Cleared so that only the third row's traffic is checked for position (0A) and control (00)
    // writes.
    rig.recorder.clear();
    rig.player.playerTick();
    EXPECT_EQ(rig.player.channels[0].volume, 40);
    rig.player.rampDownVoices();
    rig.player.updateVoices();
    for (const auto& e : rig.recorder.voice(0)) {
        EXPECT_NE(e.substr(0, 3), "r0A") << "the voice must not be repositioned";
        EXPECT_NE(e.substr(0, 3), "r00") << "the voice must not be restarted";
    }
}

// Effects 0 and 4 leave the detuned 999; 7, C and E1x put back the period's frequency, while ECx
// and EDx do not.
TEST(Sequencer, RowTickRestoresFrequencyOnlyFromEffect7On) {
    struct Case {
        std::uint8_t effect, param;
        bool restored;
    };
    const Case cases[] = {{0, 0, false},     {4, 0, false},      {7, 0, true},      {0xC, 30, true},
                          {0xE, 0x10, true}, {0xE, 0xC3, false}, {0xE, 0xD3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "effect " << int(c.effect) << " param " << int(c.param));
        Rig rig;
        PatternBytes patterns(4, 1);
        patterns.set(0, 0, 0, {0, 0, c.effect, c.param});
        rig.load(patterns);
        auto& ch = rig.player.channels[0];
        ch.period = 428;
        ch.frequency = 999;  // detuned by an earlier vibrato
        rig.player.playerTick();
        EXPECT_EQ(ch.frequency, c.restored ? rig.freq(428) : 999)
            << std::hex << int(c.effect) << int(c.param);
    }
}

// A cell from a pattern that was never loaded plays as empty, so no channel ever gets a frequency
// across all 1152 ticks.
TEST(Sequencer, DataOutsideWhatWasLoadedPlaysAsEmptyCells) {
    // A failed load leaves no patterns; an order entry may name a pattern never loaded.
    for (std::size_t loaded : {0, 1}) {
        Rig rig;
        rig.song.songLength = 2;
        rig.song.orderList[1] = 9;
        PatternBytes patterns(4, static_cast<int>(loaded));
        rig.load(patterns);
        for (int t = 0; t < 6 * 64 * 3; ++t) {
            rig.tick();
            for (const auto& ch : rig.player.channels) EXPECT_EQ(ch.frequency, 0);
        }
    }
}

}  // namespace
}  // namespace playertest
