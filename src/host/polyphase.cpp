#include "host/polyphase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MEGHIVO_X86 1
#endif

namespace meghivo::host {

namespace {

// Output frames made together, one in each 32-bit lane of a 512-bit register.
constexpr unsigned kGroup = 16;
// One input pair's taps for a group: two for each of its frames.
constexpr unsigned kPairTaps = 2 * kGroup;
// Sums kept apart by their input pair's number modulo this, so none passes 32 bits whatever the
// input (the 512-bit path keeps four, each a part of one of these).
constexpr unsigned kClasses = 2;
// A group's pairs come in fours: the 512-bit path takes four a turn, one for each of its sums.
constexpr unsigned kPairStep = 4;

double besselI0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 200; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

std::int16_t toSample(std::int64_t sum) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>((sum + (1 << 14)) >> 15, -32768, 32767));
}

// A group of sixteen output frames of both channels.
struct Group {
    const std::int16_t* taps;  // pairs input pairs of kPairTaps
    unsigned pairs;
    const std::int16_t* left;  // the group's first input frame, first channel
    std::ptrdiff_t right;      // from a first channel's input to the second's
    std::int16_t* out;         // 32 samples, interleaved
};

void groupPlain(const Group& g) {
    for (unsigned k = 0; k < kGroup; ++k) {
        for (unsigned c = 0; c < 2; ++c) {
            const std::int16_t* x = g.left + (c == 0 ? 0 : g.right);
            std::int64_t sum = 0;
            for (unsigned p = 0; p < g.pairs; ++p) {
                const std::int16_t* t = g.taps + p * kPairTaps + 2 * k;
                sum += t[0] * x[2 * p] + t[1] * x[2 * p + 1];
            }
            g.out[2 * k + c] = toSample(sum);
        }
    }
}

std::int32_t pairAt(const std::int16_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

#ifdef MEGHIVO_X86
#define AVX2 __attribute__((target("avx2")))
AVX2 inline __m256i load256(const std::int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Four frames' sums of two classes, exact in 64 bits, rounded; in the low half.
AVX2 inline __m128i round4(__m128i a, __m128i b) {
    // A positive bias lets the logical shift round as the arithmetic one would.
    const __m256i bias = _mm256_set1_epi64x((std::int64_t{1} << 14) + (std::int64_t{1} << 46));
    const __m256i back = _mm256_set1_epi64x(std::int64_t{1} << 31);
    __m256i s = _mm256_add_epi64(_mm256_cvtepi32_epi64(a), _mm256_cvtepi32_epi64(b));
    s = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(s, bias), 15), back);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// Eight frames' sums of both classes as 16-bit samples.
AVX2 inline __m128i finish8(__m256i a, __m256i b) {
    return _mm_packs_epi32(round4(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b)),
                           round4(_mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(b, 1)));
}

AVX2 inline void store16(std::int16_t* out, __m128i left, __m128i right) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(left, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi16(left, right));
}

AVX2 void groupAvx2(const Group& g) {
    const std::int16_t* x = g.left;
    const std::ptrdiff_t d = g.right;
    // [class][half] for each channel.
    __m256i l00 = _mm256_setzero_si256(), l01 = l00, l10 = l00, l11 = l00;
    __m256i r00 = l00, r01 = l00, r10 = l00, r11 = l00;
    for (unsigned p = 0; p < g.pairs; p += 2) {
        const std::int16_t* t = g.taps + p * kPairTaps;
        __m256i lo = load256(t), hi = load256(t + 16);
        __m256i xl = _mm256_set1_epi32(pairAt(x + 2 * p)), xr = _mm256_set1_epi32(pairAt(x + d + 2 * p));
        l00 = _mm256_add_epi32(l00, _mm256_madd_epi16(lo, xl));
        l01 = _mm256_add_epi32(l01, _mm256_madd_epi16(hi, xl));
        r00 = _mm256_add_epi32(r00, _mm256_madd_epi16(lo, xr));
        r01 = _mm256_add_epi32(r01, _mm256_madd_epi16(hi, xr));
        lo = load256(t + kPairTaps);
        hi = load256(t + kPairTaps + 16);
        xl = _mm256_set1_epi32(pairAt(x + 2 * p + 2));
        xr = _mm256_set1_epi32(pairAt(x + d + 2 * p + 2));
        l10 = _mm256_add_epi32(l10, _mm256_madd_epi16(lo, xl));
        l11 = _mm256_add_epi32(l11, _mm256_madd_epi16(hi, xl));
        r10 = _mm256_add_epi32(r10, _mm256_madd_epi16(lo, xr));
        r11 = _mm256_add_epi32(r11, _mm256_madd_epi16(hi, xr));
    }
    store16(g.out, finish8(l00, l10), finish8(r00, r10));
    store16(g.out + 16, finish8(l01, l11), finish8(r01, r11));
}
#undef AVX2

// GCC's own headers trip its uninitialised-value warning in the 512-bit extracts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni,avx2")))
AVX512 inline void widen(__m512i a, __m512i& low, __m512i& high) {
    low = _mm512_add_epi64(low, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(a)));
    high = _mm512_add_epi64(high, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(a, 1)));
}

// Sixteen frames' sums of four classes, exact in 64 bits, rounded to 16-bit samples.
AVX512 inline void finish16(__m512i a0, __m512i a1, __m512i a2, __m512i a3, __m128i& first, __m128i& second) {
    __m512i low = _mm512_set1_epi64(1 << 14), high = low;
    widen(a0, low, high);
    widen(a1, low, high);
    widen(a2, low, high);
    widen(a3, low, high);
    first = _mm512_cvtsepi64_epi16(_mm512_srai_epi64(low, 15));
    second = _mm512_cvtsepi64_epi16(_mm512_srai_epi64(high, 15));
}

AVX512 void groupAvx512(const Group& g) {
    const std::int16_t* x = g.left;
    const std::ptrdiff_t d = g.right;
    __m512i l0 = _mm512_setzero_si512(), l1 = l0, l2 = l0, l3 = l0, r0 = l0, r1 = l0, r2 = l0, r3 = l0;
    for (unsigned p = 0; p < g.pairs; p += kPairStep) {
        const std::int16_t* t = g.taps + p * kPairTaps;
        __m512i c = _mm512_loadu_si512(t);
        l0 = _mm512_dpwssd_epi32(l0, c, _mm512_set1_epi32(pairAt(x + 2 * p)));
        r0 = _mm512_dpwssd_epi32(r0, c, _mm512_set1_epi32(pairAt(x + d + 2 * p)));
        c = _mm512_loadu_si512(t + kPairTaps);
        l1 = _mm512_dpwssd_epi32(l1, c, _mm512_set1_epi32(pairAt(x + 2 * p + 2)));
        r1 = _mm512_dpwssd_epi32(r1, c, _mm512_set1_epi32(pairAt(x + d + 2 * p + 2)));
        c = _mm512_loadu_si512(t + 2 * kPairTaps);
        l2 = _mm512_dpwssd_epi32(l2, c, _mm512_set1_epi32(pairAt(x + 2 * p + 4)));
        r2 = _mm512_dpwssd_epi32(r2, c, _mm512_set1_epi32(pairAt(x + d + 2 * p + 4)));
        c = _mm512_loadu_si512(t + 3 * kPairTaps);
        l3 = _mm512_dpwssd_epi32(l3, c, _mm512_set1_epi32(pairAt(x + 2 * p + 6)));
        r3 = _mm512_dpwssd_epi32(r3, c, _mm512_set1_epi32(pairAt(x + d + 2 * p + 6)));
    }
    __m128i left0, left1, right0, right1;
    finish16(l0, l1, l2, l3, left0, left1);
    finish16(r0, r1, r2, r3, right0, right1);
    store16(g.out, left0, right0);
    store16(g.out + 16, left1, right1);
}
#undef AVX512
#pragma GCC diagnostic pop
#endif

using GroupFunction = void (*)(const Group&);

GroupFunction groupFunction(PolyphaseConverter::Instructions i) {
#ifdef MEGHIVO_X86
    if (i == PolyphaseConverter::Instructions::Avx512) return groupAvx512;
    if (i == PolyphaseConverter::Instructions::Avx2) return groupAvx2;
#endif
    (void)i;
    return groupPlain;
}

PolyphaseConverter::Instructions available(PolyphaseConverter::Instructions wanted) {
    using I = PolyphaseConverter::Instructions;
#ifdef MEGHIVO_X86
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0 &&
                        __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vnni") != 0;
    if (wanted == I::Best) return avx512 ? I::Avx512 : avx2 ? I::Avx2 : I::Plain;
    if (wanted == I::Avx512 && !avx512) wanted = I::Avx2;
    if (wanted == I::Avx2 && !avx2) wanted = I::Plain;
    return wanted;
#else
    (void)wanted;
    return I::Plain;
#endif
}

}  // namespace

std::unique_ptr<PolyphaseConverter> PolyphaseConverter::create(std::uint32_t inputRate_hz,
                                                               std::uint32_t outputRate_hz,
                                                               const FilterShape& shape,
                                                               Instructions instructions) {
    if (inputRate_hz == 0 || outputRate_hz == 0) return nullptr;
    const std::uint32_t g = std::gcd(inputRate_hz, outputRate_hz);
    const std::uint32_t phases = outputRate_hz / g;
    const std::uint32_t step = inputRate_hz / g;
    // Cycles per input sample: the lower rate's Nyquist frequency.
    const double nyquist = 0.5 * std::min(1.0, static_cast<double>(phases) / step);
    const double transition = (shape.stopbandBegin - shape.passbandEnd) * nyquist;
    if (!(transition > 0) || !(shape.attenuation_dB >= 21 && shape.attenuation_dB <= 120)) return nullptr;
    // Kaiser's estimate of the length a window needs for this transition and rejection.
    const double length = (shape.attenuation_dB - 7.95) / (14.36 * transition) + 1;
    if (!(length < 4096)) return nullptr;
    const unsigned taps = (static_cast<unsigned>(std::ceil(length)) + 1) / 2 * 2;
    // Every phase's taps are in the table at least once: a first bound before laying it out.
    if (static_cast<std::uint64_t>(phases) * taps > kMaxTable_taps) return nullptr;
    std::unique_ptr<PolyphaseConverter> c(
        new PolyphaseConverter(phases, step, taps, available(instructions)));
    if (c->tableTaps() > kMaxTable_taps || !c->design(shape)) return nullptr;
    return c;
}

PolyphaseConverter::PolyphaseConverter(std::uint32_t phases, std::uint32_t step, unsigned taps,
                                       Instructions instructions)
    : phases_(phases), step_(step), taps_(taps), instructions_(instructions) {
    // A run of cycles holds whole groups; a group reads its taps and as far again as its
    // frames' inputs lie apart.
    const std::uint64_t rows = std::lcm<std::uint64_t>(phases, kGroup);
    groups_ = static_cast<std::uint32_t>(rows / kGroup);
    runInput_ = static_cast<std::uint32_t>(rows / phases * step);
    groupStart_.resize(groups_);
    std::uint64_t spread = 0;
    for (std::uint32_t g = 0; g < groups_; ++g) {
        groupStart_[g] = static_cast<std::uint32_t>(inputOf(std::uint64_t{g} * kGroup));
        spread = std::max(spread, inputOf(std::uint64_t{g} * kGroup + kGroup - 1) - groupStart_[g]);
    }
    pairs_ = static_cast<unsigned>((taps_ + spread + 1 + 2 * kPairStep - 1) / (2 * kPairStep) * kPairStep);
}

std::uint64_t PolyphaseConverter::inputOf(std::uint64_t frame) const { return frame * step_ / phases_; }

std::size_t PolyphaseConverter::tableTaps() const { return std::size_t{groups_} * pairs_ * kPairTaps; }

bool PolyphaseConverter::design(const FilterShape& shape) {
    const double nyquist = 0.5 * std::min(1.0, static_cast<double>(phases_) / step_);
    const double cutoff = 0.5 * (shape.passbandEnd + shape.stopbandBegin) * nyquist;
    const double a = shape.attenuation_dB;
    const double beta = a > 50 ? 0.1102 * (a - 8.7) : 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21);
    const double half = taps_ / 2.0;
    const double pi = std::acos(-1.0);

    storage_.assign(tableTaps() + 32, 0);
    // Each pair's taps start a cache line.
    const auto misalign = reinterpret_cast<std::uintptr_t>(storage_.data()) % 64 / sizeof(std::int16_t);
    std::int16_t* table = storage_.data() + (misalign == 0 ? 0 : 32 - misalign);
    table_ = table;

    // The window against x squared, finely enough that reading between two points errs far
    // below a 16-bit tap's step.
    constexpr int kWindowPoints = 4096;
    std::vector<double> window(kWindowPoints + 2);
    for (int k = 0; k <= kWindowPoints; ++k)
        window[k] = besselI0(beta * std::sqrt(1.0 - static_cast<double>(k) / kWindowPoints)) / besselI0(beta);
    window[kWindowPoints + 1] = window[kWindowPoints];
    const double turn = 2 * pi * cutoff;  // the sine's step from one tap to the next
    const double cosTurn = std::cos(turn);
    const double sinTurn = std::sin(turn);

    // Quantised taps for each fraction k / phases of an input frame. The rows for k and for
    // phases - k are each other reversed, so only half are worked out.
    std::vector<std::int16_t> rows(static_cast<std::size_t>(phases_) * taps_);
    std::vector<double> row(taps_);
    for (std::uint32_t k = 0; k < phases_; ++k) {
        std::int16_t* quantised = rows.data() + static_cast<std::size_t>(k) * taps_;
        if (2 * k > phases_) {
            const std::int16_t* mirror = rows.data() + static_cast<std::size_t>(phases_ - k) * taps_;
            std::reverse_copy(mirror, mirror + taps_, quantised);
            continue;
        }
        const double fraction = static_cast<double>(k) / phases_;
        // Tap j meets input frame first + j, u input frames before the output's time.
        const double u0 = fraction + (half - 1);
        double s = std::sin(turn * u0);
        double c = std::cos(turn * u0);
        double sum = 0;
        for (unsigned j = 0; j < taps_; ++j) {
            const double u = u0 - j;
            const double x2 = (u / half) * (u / half);
            double w = 0;
            if (x2 < 1) {
                const double at = x2 * kWindowPoints;
                const auto i = static_cast<int>(at);
                w = window[i] + (window[i + 1] - window[i]) * (at - i);
            }
            row[j] = (std::abs(u) < 1e-9 ? 2 * cutoff : s / (pi * u)) * w;
            sum += row[j];
            const double next = s * cosTurn - c * sinTurn;
            c = c * cosTurn + s * sinTurn;
            s = next;
        }
        // Every row passes a constant exactly, so no phase adds a tone of its own; the sum's
        // last step goes to the largest tap, where it is the smallest change.
        std::int64_t total = 0;
        unsigned largest = 0;
        const double scale = kUnity / sum;
        for (unsigned j = 0; j < taps_; ++j) {
            const double q = std::floor(row[j] * scale + 0.5);
            if (q < -32767 || q > 32767) return false;
            quantised[j] = static_cast<std::int16_t>(q);
            total += quantised[j];
            if (std::abs(row[j]) > std::abs(row[largest])) largest = j;
        }
        const std::int64_t fixed = quantised[largest] + (kUnity - total);
        if (fixed < -32767 || fixed > 32767) return false;
        quantised[largest] = static_cast<std::int16_t>(fixed);
    }
    // Into every frame of the run, at its place among its group's pairs.
    for (std::uint64_t r = 0; r < std::uint64_t{groups_} * kGroup; ++r) {
        const auto g = static_cast<std::uint32_t>(r / kGroup);
        const auto k = static_cast<unsigned>(r % kGroup);
        const std::uint64_t offset = inputOf(r) - groupStart_[g];
        const std::int16_t* quantised = rows.data() + r * step_ % phases_ * taps_;
        std::int16_t* out = table + static_cast<std::size_t>(g) * pairs_ * kPairTaps + 2 * k;
        for (unsigned j = 0; j < taps_; ++j) {
            const std::uint64_t at = offset + j;
            out[at / 2 * kPairTaps + at % 2] = quantised[j];
        }
    }
    // A class's sum must fit 32 bits for the loudest input of either sign.
    for (std::uint32_t g = 0; g < groups_; ++g) {
        for (unsigned k = 0; k < kGroup; ++k) {
            std::array<std::int64_t, kClasses> magnitude{};
            for (unsigned p = 0; p < pairs_; ++p) {
                const std::int16_t* t =
                    table + (static_cast<std::size_t>(g) * pairs_ + p) * kPairTaps + 2 * k;
                magnitude[p % kClasses] += std::abs(t[0]) + std::abs(t[1]);
            }
            for (const std::int64_t m : magnitude)
                if (m >= 65536) return false;
        }
    }
    reset();
    return true;
}

void PolyphaseConverter::reset() {
    // The stream is silent before its first frame.
    const std::size_t lead = taps_ / 2 - 1;
    historyStart_ = -static_cast<std::int64_t>(lead);
    capacity_ = std::max<std::size_t>(capacity_, 8 * pairs_ + lead);
    history_.assign(2 * capacity_, 0);
    filled_ = lead;
    inputFrames_ = 0;
    nextGroup_ = 0;
    inRun_ = 0;
    runStart_ = 0;
}

std::int64_t PolyphaseConverter::groupInput() const {
    return runStart_ + groupStart_[inRun_] - static_cast<std::int64_t>(taps_ / 2 - 1);
}

void PolyphaseConverter::advance() {
    ++nextGroup_;
    if (++inRun_ == groups_) {
        inRun_ = 0;
        runStart_ += runInput_;
    }
}

void PolyphaseConverter::append(std::span<const std::int16_t> interleaved) {
    const std::size_t frames = interleaved.size() / 2;
    if (filled_ + frames > capacity_) {
        // Input no group will read again goes; the rest moves to the planes' starts.
        const auto spent = static_cast<std::size_t>(
            std::clamp<std::int64_t>(groupInput() - historyStart_, 0, static_cast<std::int64_t>(filled_)));
        const std::size_t kept = filled_ - spent;
        const std::size_t capacity = std::max(capacity_, 2 * (kept + frames));
        if (capacity != capacity_) {
            std::vector<std::int16_t> grown(2 * capacity);
            for (unsigned c = 0; c < 2; ++c)
                std::copy_n(history_.data() + c * capacity_ + spent, kept, grown.data() + c * capacity);
            history_.swap(grown);
            capacity_ = capacity;
        } else {
            for (unsigned c = 0; c < 2; ++c) {
                std::int16_t* plane = history_.data() + c * capacity_;
                std::memmove(plane, plane + spent, kept * sizeof(std::int16_t));
            }
        }
        filled_ = kept;
        historyStart_ += static_cast<std::int64_t>(spent);
    }
    std::int16_t* __restrict left = history_.data() + filled_;
    std::int16_t* __restrict right = left + capacity_;
    const std::int16_t* __restrict in = interleaved.data();
    for (std::size_t f = 0; f < frames; ++f) {
        left[f] = in[2 * f];
        right[f] = in[2 * f + 1];
    }
    filled_ += frames;
    inputFrames_ += frames;
}

void PolyphaseConverter::process(std::span<const std::int16_t> interleaved, std::vector<std::int16_t>& out) {
    append(interleaved);
    produce(out);
}

void PolyphaseConverter::produce(std::vector<std::int16_t>& out) {
    // A group is made once all the input its pairs read is there.
    const std::int64_t end =
        historyStart_ + static_cast<std::int64_t>(filled_) - 2 * static_cast<std::int64_t>(pairs_);
    std::uint32_t ready = 0;
    for (std::int64_t run = 0, at = inRun_;; ++ready) {
        if (run + groupStart_[at] - static_cast<std::int64_t>(taps_ / 2 - 1) + runStart_ > end) break;
        if (++at == groups_) {
            at = 0;
            run += runInput_;
        }
    }
    if (ready == 0) return;
    const std::size_t before = out.size();
    out.resize(before + std::size_t{ready} * kGroup * 2);
    const GroupFunction make = groupFunction(instructions_);
    Group g{};
    g.pairs = pairs_;
    g.right = static_cast<std::ptrdiff_t>(capacity_);
    g.out = out.data() + before;
    for (std::uint32_t n = 0; n < ready; ++n, advance(), g.out += 2 * kGroup) {
        g.taps = table_ + static_cast<std::size_t>(inRun_) * pairs_ * kPairTaps;
        g.left = history_.data() + (groupInput() - historyStart_);
        make(g);
    }
}

void PolyphaseConverter::flush(std::vector<std::int16_t>& out) {
    // The frames standing within the input: n * step / phases < inputFrames.
    const std::uint64_t wanted = (inputFrames_ * phases_ + step_ - 1) / step_;
    const std::vector<std::int16_t> silence(std::size_t{8} * pairs_, 0);
    while (nextGroup_ * kGroup < wanted) process(silence, out);
    // Frames past the input's end stand in the silence alone.
    out.resize(out.size() - (nextGroup_ * kGroup - wanted) * 2);
    reset();
}

}  // namespace meghivo::host
