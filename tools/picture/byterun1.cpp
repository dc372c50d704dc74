/*
 * Packs one plane row into ByteRun1 with the fewest bytes by dynamic programming over suffixes.
 * cost[i] holds the shortest encoding of row[i..n), filled from the end backwards, and length[i]
 * and repeat[i] record the run that achieved it. A forward walk from 0 then follows those choices
 * and emits each run.
 */
#include "byterun1.h"

#include <algorithm>
#include <limits>

namespace picture {

namespace {
constexpr std::size_t kMaxRunBytes = 128;
}

std::vector<std::uint8_t> packByteRun1(std::span<const std::uint8_t> row) {
    const std::size_t n = row.size();
    // Shortest encoding of each suffix; rows are short, so trying every split is cheap and
    // settles once and for all when a 2-byte repeat pays and where literals should break.
    std::vector<std::size_t> cost(n + 1, std::numeric_limits<std::size_t>::max());
    std::vector<std::size_t> length(n + 1, 0);
    std::vector<bool> repeat(n + 1, false);
    cost[n] = 0;
    // Walking backwards guarantees cost[i + len] is final before cost[i] is chosen; cost[n] = 0
    // anchors the recursion.
    for (std::size_t i = n; i-- > 0;) {
        std::size_t same = 1;
        while (i + same < n && same < kMaxRunBytes && row[i + same] == row[i]) ++same;
        for (std::size_t len = 2; len <= same; ++len) {
            // A repeat costs two bytes however long it is, so {7,7} costs 2 as a repeat against 3
            // as a literal.
            const std::size_t c = 2 + cost[i + len];
            if (c < cost[i]) {
                cost[i] = c;
                length[i] = len;
                repeat[i] = true;
            }
        }
        const std::size_t maxLiteral = std::min(kMaxRunBytes, n - i);
        for (std::size_t len = 1; len <= maxLiteral; ++len) {
            // A literal pays one header byte plus its bytes. The strict < keeps an earlier repeat
            // on a tie, and a lone byte such as {5} always ends as the literal (0, 5).
            const std::size_t c = 1 + len + cost[i + len];
            if (c < cost[i]) {
                cost[i] = c;
                length[i] = len;
                repeat[i] = false;
            }
        }
    }
    std::vector<std::uint8_t> out;
    out.reserve(cost[0]);
    for (std::size_t i = 0; i < n; i += length[i]) {
        if (repeat[i]) {
            // Repeat lengths 2..128 give headers 255..129, so 0x80 never appears.
            out.push_back(static_cast<std::uint8_t>(257 - length[i]));
            out.push_back(row[i]);
        } else {
            out.push_back(static_cast<std::uint8_t>(length[i] - 1));
            out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
                       row.begin() + static_cast<std::ptrdiff_t>(i + length[i]));
        }
    }
    return out;
}

}  // namespace picture
