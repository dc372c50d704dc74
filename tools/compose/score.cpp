/*
 * Parses the text score line by line into a Song, and reports every fault as a ScoreError tagged
 * with the source name and line number. Track blocks are stored by name as sparse cells. Pattern
 * blocks either lay those tracks, transposed and repeated, into a 64-row, 4-channel grid, or set
 * single cells. Instruments and tracks must appear above the lines that name them, because each
 * name is checked against what has been read so far. After the last line, finish checks the order
 * list against the patterns and the jump and break effects.
 */
#include "score.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <regex>
#include <sstream>

namespace compose {
namespace {

// The index is the semitone within the octave; cellOf adds 12 for each octave above 1.
constexpr std::array<std::string_view, 12> kNoteNames{"C-", "C#", "D-", "D#", "E-", "F-",
                                                      "F#", "G-", "G#", "A-", "A#", "B-"};

// One cell of a track; empty optionals leave the underlying cell alone when overlaid.
struct TrackCell {
    std::optional<int> note;  // 0..35, C-1 .. B-3
    std::optional<int> instrument;
    std::optional<int> effect;
    // Used only when effect is set.
    int param = 0;
};

struct Track {
    int rows = 0;
    // Keyed by row within the track; rows without a line stay absent and leave the pattern
    // untouched.
    std::map<int, TrackCell> cells;
};

class Parser {
public:
    Parser(std::istream& in, std::string sourceName) : in_(in), source_(std::move(sourceName)) {}

    Song run() {
        std::vector<std::string> words;
        while (nextLine(words)) {
            const std::string& keyword = words[0];
            if (keyword == "title") {
                song_.title = rest_;
                // rest_ keeps inner spaces, so "title My Song" gives "My Song".
                if (song_.title.size() > 20) fail("title is longer than 20 characters");
            } else if (keyword == "restart") {
                expectCount(words, 2);
                song_.restart = number(words[1], 0, 255, "restart byte");
            } else if (keyword == "instrument") {
                instrument(words);
            } else if (keyword == "track") {
                track(words);
            } else if (keyword == "pattern") {
                pattern(words);
            } else if (keyword == "order") {
                // Several order lines append to one list; "order 0 1 1 2" adds four positions.
                for (std::size_t i = 1; i < words.size(); ++i)
                    song_.order.push_back(number(words[i], 0, 127, "pattern number"));
            } else {
                fail("unknown statement '" + keyword + "'");
            }
        }
        finish();
        return std::move(song_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        // line_ is the line nextLine read last, so faults inside track and pattern blocks point at
        // the body line.
        throw ScoreError(source_ + ":" + std::to_string(line_) + ": " + what);
    }

    // Splits the next non-blank line into words, dropping comments; false at the end.
    bool nextLine(std::vector<std::string>& words) {
        std::string text;
        while (std::getline(in_, text)) {
            ++line_;
            if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
            std::istringstream split(text);
            words.clear();
            for (std::string word; split >> word;) words.push_back(word);
            if (words.empty()) continue;
            // For "title  Party  " the rest starts at index 7 and is trimmed to "Party"; the
            // trailing CR of CRLF files is dropped as well.
            const auto start = text.find(words[0]) + words[0].size();
            // When nothing follows the first word, find_first_not_of gives npos, and min turns
            // that into an empty rest_.
            rest_ = text.substr(std::min(text.size(), text.find_first_not_of(" \t", start)));
            while (!rest_.empty() && (rest_.back() == ' ' || rest_.back() == '\t' || rest_.back() == '\r'))
                rest_.pop_back();
            return true;
        }
        return false;
    }

    void expectCount(const std::vector<std::string>& words, std::size_t count) const {
        if (words.size() != count)
            fail("'" + words[0] + "' takes " + std::to_string(count - 1) + " values, got " +
                 std::to_string(words.size() - 1));
    }

    int number(const std::string& word, int low, int high, const std::string& what) const {
        int value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // from_chars takes no '+' and stops at the first non-digit, so "+5" and "12x" both fail
        // here.
        if (error != std::errc() || end != word.data() + word.size())
            fail(what + " '" + word + "' is not a number");
        if (value < low || value > high)
            fail(what + " " + word + " is outside " + std::to_string(low) + ".." + std::to_string(high));
        return value;
    }

    void instrument(const std::vector<std::string>& words) {
        // The name is every word from the seventh on, joined by single spaces.
        if (words.size() < 7) fail("instrument needs: number voice length volume finetune name");
        Instrument ins;
        ins.number = number(words[1], 1, kInstrumentSlots, "instrument number");
        const auto voice = voiceByName(words[2]);
        if (!voice) fail("unknown voice '" + words[2] + "'");
        ins.voice = *voice;
        // Even lengths from 6 to 65534, the same range synthesise accepts.
        ins.lengthBytes = static_cast<std::size_t>(number(words[3], 6, 65534, "sample length"));
        if (ins.lengthBytes % 2 != 0) fail("sample length " + words[3] + " is odd");
        ins.volume = number(words[4], 0, 64, "volume");
        ins.finetune = number(words[5], -8, 7, "finetune");
        std::string name;
        for (std::size_t i = 6; i < words.size(); ++i) name += (i > 6 ? " " : "") + words[i];
        if (name.size() > 22) fail("instrument name is longer than 22 characters");
        ins.name = name;
        // The duplicate check runs after every field has been parsed, so a bad field is reported
        // first.
        if (findInstrument(ins.number)) fail("instrument " + words[1] + " is defined twice");
        song_.instruments.push_back(ins);
    }

    const Instrument* findInstrument(int number) const {
        for (const Instrument& ins : song_.instruments)
            if (ins.number == number) return &ins;
        return nullptr;
    }

    // Row field: "R", "A-B" (every row) or "A-B/S" (every S-th row).
    std::vector<int> rowsOf(const std::string& word, int rowCount) const {
        // "0-15/4" with 16 rows gives rows 0, 4, 8 and 12; "8" gives row 8 alone.
        static const std::regex form(R"((\d+)(?:-(\d+)(?:/(\d+))?)?)");
        std::smatch match;
        if (!std::regex_match(word, match, form)) fail("row '" + word + "' is not R, A-B or A-B/S");
        const int first = number(match[1].str(), 0, rowCount - 1, "row");
        // last is bounded below by first, so "9-3" fails rather than giving no rows.
        const int last = match[2].matched ? number(match[2].str(), first, rowCount - 1, "last row") : first;
        const int step = match[3].matched ? number(match[3].str(), 1, rowCount, "row step") : 1;
        std::vector<int> rows;
        for (int r = first; r <= last; r += step) rows.push_back(r);
        return rows;
    }

    TrackCell cellOf(const std::string& note, const std::string& ins, const std::string& effect) const {
        TrackCell cell;
        // "..." and "---" both leave the note unset, so placing the cell keeps the pattern's own
        // period.
        if (note != "..." && note != "---") {
            if (note.size() != 3 || note[2] < '1' || note[2] > '3')
                fail("note '" + note + "' is not C-1 .. B-3");
            const auto name = std::find(kNoteNames.begin(), kNoteNames.end(), note.substr(0, 2));
            if (name == kNoteNames.end()) fail("note '" + note + "' is not C-1 .. B-3");
            // The octave digit adds 0, 12 or 24: "A-2" is 9 + 12 = 21.
            cell.note = static_cast<int>(name - kNoteNames.begin()) + 12 * (note[2] - '1');
        }
        if (ins != "..") {
            cell.instrument = number(ins, 1, kInstrumentSlots, "instrument");
            if (!findInstrument(*cell.instrument)) fail("instrument " + ins + " is not defined");
        }
        if (effect != "...") {
            unsigned value = 0;
            const auto [end, error] =
                std::from_chars(effect.data(), effect.data() + effect.size(), value, 16);
            if (effect.size() != 3 || error != std::errc() || end != effect.data() + effect.size())
                fail("effect '" + effect + "' is not three hex digits");
            cell.effect = static_cast<int>(value >> 8);
            cell.param = static_cast<int>(value & 0xFF);
            if (!isPlayableEffect(*cell.effect, cell.param)) fail("effect " + effect + " is not played");
        }
        return cell;
    }

    void track(const std::vector<std::string>& words) {
        expectCount(words, 3);
        const std::string name = words[1];
        // "rest" is reserved because channel lines use it for silence.
        if (name == "rest" || tracks_.contains(name)) fail("track name '" + name + "' is taken");
        Track track;
        track.rows = number(words[2], 1, kRowsPerPattern, "track rows");
        std::vector<std::string> body;
        for (;;) {
            if (!nextLine(body)) fail("track '" + name + "' has no 'end'");
            if (body[0] == "end") break;
            if (body.size() != 4) fail("a track line is: row note instrument effect");
            const TrackCell cell = cellOf(body[1], body[2], body[3]);
            // A later line on the same row replaces the whole cell.
            for (int row : rowsOf(body[0], track.rows)) track.cells[row] = cell;
        }
        tracks_[name] = track;
    }

    void place(Pattern& pattern, int channel, int row, const TrackCell& cell, int transpose) const {
        Cell& out = pattern[static_cast<std::size_t>(row)][static_cast<std::size_t>(channel)];
        // Only the fields the cell sets are written, so several items and set lines merge field by
        // field.
        if (cell.instrument) out.instrument = static_cast<std::uint8_t>(*cell.instrument);
        if (cell.note) {
            int note = *cell.note;
            // A note without its own instrument looks up 0, which matches no instrument, so it is
            // always transposed; only fixed-pitch voices keep their written note.
            const int ins = cell.instrument ? *cell.instrument : 0;
            const Instrument* played = findInstrument(ins);
            if (!played || !isFixedPitch(played->voice)) note += transpose;
            // A-3 (33) moved up by 5 gives 38, which is past B-3 (35), so the line fails.
            if (note < 0 || note > 35)
                fail("transposing by " + std::to_string(transpose) + " leaves C-1 .. B-3");
            // Cells hold periods, not note numbers: C-1 is 856 and B-3 is 113.
            out.period = kNotePeriods[static_cast<std::size_t>(note)];
        }
        if (cell.effect) {
            out.effect = static_cast<std::uint8_t>(*cell.effect);
            out.param = static_cast<std::uint8_t>(cell.param);
        }
    }

    // Channel line "C: item item ...", item = name[+N|-N][@I][*K] or rest:N[*K]: a track, moved by
    // N semitones, with instrument I in place of its own, K times over; the items fill 64 rows.
    void channelLine(Pattern& pattern, const std::vector<std::string>& words) {
        const std::string& head = words[0];
        if (head.size() != 2 || head[1] != ':' || head[0] < '0' || head[0] > '3') fail("expected 0: .. 3:");
        const int channel = head[0] - '0';
        static const std::regex form(
            R"(([A-Za-z_][A-Za-z0-9_]*)(?::(\d+))?([+-]\d+)?(?:@(\d+))?(?:\*(\d+))?)");
        // row is where the next item starts; each item advances it by its length times its repeat
        // count.
        int row = 0;
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::smatch match;
            if (!std::regex_match(words[i], match, form)) fail("item '" + words[i] + "' is not name[+N][*K]");
            const std::string name = match[1].str();
            const int repeat = match[5].matched ? number(match[5].str(), 1, kRowsPerPattern, "repeat") : 1;
            if (name == "rest") {
                if (!match[2].matched) fail("rest needs a row count, as in rest:16");
                // "rest:16*2" skips 32 rows and writes nothing.
                row += repeat * number(match[2].str(), 1, kRowsPerPattern, "rest rows");
                continue;
            }
            const auto found = tracks_.find(name);
            // A ":N" suffix belongs to rest only; on a track name it is refused.
            if (found == tracks_.end() || match[2].matched) fail("unknown track '" + words[i] + "'");
            // The sign is split off because number takes no '+': "-7" reads 7 and becomes -7.
            const int transpose = match[3].matched ? number(match[3].str().substr(1), 0, 35, "transpose") *
                                                         (match[3].str()[0] == '-' ? -1 : 1)
                                                   : 0;
            std::optional<int> instrument;
            if (match[4].matched) {
                instrument = number(match[4].str(), 1, kInstrumentSlots, "instrument");
                if (!findInstrument(*instrument)) fail("instrument " + match[4].str() + " is not defined");
            }
            for (int k = 0; k < repeat; ++k) {
                // Checked before each repeat: at row 48 a 16-row track ends exactly at 64 and
                // passes, while at row 49 it fails before any cell is written.
                if (row + found->second.rows > kRowsPerPattern) fail("channel " + head + " runs past row 63");
                // cell is a copy, so the @ override never changes the stored track.
                for (auto [r, cell] : found->second.cells) {
                    if (instrument && cell.instrument) cell.instrument = instrument;
                    place(pattern, channel, row + r, cell, transpose);
                }
                row += found->second.rows;
            }
        }
        // Catches rests that run past the end, since rest items are not checked while they advance
        // the row.
        if (row > kRowsPerPattern) fail("channel " + head + " runs past row 63");
    }

    void pattern(const std::vector<std::string>& words) {
        expectCount(words, 2);
        // The trailing underscore keeps the member function number visible.
        const int number_ = number(words[1], 0, 127, "pattern number");
        if (song_.patterns.contains(number_)) fail("pattern " + words[1] + " is defined twice");
        Pattern pattern{};
        std::vector<std::string> body;
        for (;;) {
            if (!nextLine(body)) fail("pattern " + words[1] + " has no 'end'");
            if (body[0] == "end") break;
            if (body[0] == "set") {
                if (body.size() != 6) fail("a set line is: set row channel note instrument effect");
                const int row = number(body[1], 0, kRowsPerPattern - 1, "row");
                const int channel = number(body[2], 0, kChannelCount - 1, "channel");
                // A set line places one cell without transposing; like a channel line, it
                // overwrites only the fields it gives, so the later line wins.
                place(pattern, channel, row, cellOf(body[3], body[4], body[5]), 0);
            } else {
                channelLine(pattern, body);
            }
        }
        song_.patterns[number_] = pattern;
    }

    // Whole-song checks: every position is reached in order, so the song plays all of them.
    void finish() {
        if (song_.order.empty()) fail("the order list is empty");
        if (song_.order.size() > 128) fail("the order list has more than 128 positions");
        // Any defined pattern numbered above the highest one in the order list is refused as never
        // played.
        const int highest = *std::max_element(song_.order.begin(), song_.order.end());
        for (int p : song_.order)
            if (!song_.patterns.contains(p))
                fail("pattern " + std::to_string(p) + " is in the order list but not defined");
        for (const auto& [p, pattern] : song_.patterns) {
            if (p > highest) fail("pattern " + std::to_string(p) + " is defined but never played");
        }
        const int last = static_cast<int>(song_.order.size()) - 1;
        for (int position = 0; position <= last; ++position) {
            const Pattern& pattern = song_.patterns[song_.order[static_cast<std::size_t>(position)]];
            for (const auto& row : pattern)
                for (const Cell& cell : row) {
                    const std::string where = "position " + std::to_string(position) + ": ";
                    // At position 3 only B04 passes; at the last position B00, a loop to the
                    // start, is also allowed.
                    if (cell.effect == 0xB && cell.param != position + 1 &&
                        !(position == last && cell.param == 0))
                        fail(where + "a position jump must lead to the next position");
                    // The D parameter is read as two decimal digits: 0x32 is row 32, while 0x3A
                    // and 0x64 fail.
                    if (cell.effect == 0xD && ((cell.param >> 4) > 6 || (cell.param & 0xF) > 9 ||
                                               (cell.param >> 4) * 10 + (cell.param & 0xF) > 63))
                        fail(where + "pattern break row is not a decimal row 00..63");
                }
        }
    }

    std::istream& in_;
    std::string source_;
    // Counts every line read, blank and comment-only lines included.
    int line_ = 0;
    std::string rest_;
    Song song_;
    // Tracks live only for the parse, because placing them copies their cells into patterns.
    std::map<std::string, Track> tracks_;
};

}  // namespace

bool isPlayableEffect(int effect, int param) {
    // Main effects 0..F pass except 7 and 8; for E, the parameter's high nibble picks the
    // sub-command, so E10 passes and E30 does not.
    if (effect == 7 || effect == 8) return false;
    if (effect != 0xE) return effect >= 0 && effect <= 0xF;
    switch (param >> 4) {
    case 0x1:
    case 0x2:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD: return true;
    default: return false;
    }
}

// parseScore makes a fresh Parser for each call, so line numbers and tracks start over for every
// score.
Song parseScore(std::istream& in, const std::string& sourceName) { return Parser(in, sourceName).run(); }

}  // namespace compose
