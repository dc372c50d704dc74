#include "machine/gf1.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

// A held voice's samples fetched and mixed eight at a time where the processor has AVX2; the
// output packed with SSE2, which every x86-64 has.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#include <immintrin.h>
#define MEGHIVO_GATHER 1
#define MEGHIVO_SSE2 1
#else
#define MEGHIVO_GATHER 0
#define MEGHIVO_SSE2 0
#endif

namespace meghivo::machine {

namespace {

constexpr std::uint32_t kPositionMask = 0x1FFF'FFFF;  // 20-bit address over a 9-bit fraction
constexpr unsigned kFractionBits = 9;
constexpr float kFractionScale = 1.0f / 512.0f;
// One voice at the top volume and full amplitude (128) panned to one side reaches full scale;
// the program's loudest volume word lies two exponent steps (12 dB) lower, so four of its
// voices together just fit, and anything louder saturates.
constexpr float kMixScale = 32768.0f / 128.0f;

// Nearest, ties to even (as nearbyint in the default rounding mode), within int16. Valid for
// |v| < 2^22, far above what 32 full-scale voices can sum to: adding 1.5 x 2^23 leaves the
// rounded integer in the low mantissa bits, and the clamp is then on integers, branch-free.
[[maybe_unused]] std::int16_t saturate(float v) {
    const float biased = v + 12582912.0f;
    std::int32_t bits = 0;
    std::memcpy(&bits, &biased, sizeof bits);
    const std::int32_t r = bits - 0x4B400000;
    return static_cast<std::int16_t>(std::clamp(r, -32768, 32767));
}

// The sample at a wave position, scaled by 512: linear interpolation by the 9-bit fraction
// between the byte there and the next (the guard byte past the end is silent).
inline std::int32_t interpolated(const std::uint8_t* mem, std::uint32_t pos) {
    const std::uint32_t address = (pos >> kFractionBits) & (Gf1::kMemory_bytes - 1);
    // Both bytes in one load (the memory ends in a guard byte, so the last address has a pair).
    std::uint16_t pair = 0;
    std::memcpy(&pair, mem + address, 2);
    if constexpr (std::endian::native == std::endian::big)
        pair = static_cast<std::uint16_t>(pair << 8 | pair >> 8);
    const std::int32_t s0 = static_cast<std::int8_t>(pair & 0xFF);
    const std::int32_t s1 = static_cast<std::int8_t>(pair >> 8);
    return (s0 << kFractionBits) + (s1 - s0) * static_cast<std::int32_t>(pos & 0x1FF);
}
inline float sampleAt(const std::uint8_t* mem, std::uint32_t pos) {
    return static_cast<float>(interpolated(mem, pos));
}

// A run of interpolated samples of a voice whose position moves by step each frame.
void interpolateRun(const std::uint8_t* mem, std::uint32_t pos, std::uint32_t step, unsigned run,
                    std::int32_t* raw) {
    for (unsigned i = 0; i < run; ++i, pos += step) raw[i] = interpolated(mem, pos);
}

#if MEGHIVO_GATHER
// Wave steps below two samples a frame: then eight frames' byte pairs lie within 15 bytes.
constexpr std::uint32_t kWindowStep = 2 * 512 - 1;

// How a group of eight frames finds its byte pairs.
enum class PairFetch { WindowForward, WindowBackward, Gathered };

// Eight frames' interpolated samples, times the gain, from their positions p: each frame's byte
// pair comes from a 16-byte window with a shuffle, or gathered, and is interpolated in integers
// as interpolated() does. `last` is the group's last frame that is mixed.
template <PairFetch kFetch>
__attribute__((target("avx2"), always_inline)) inline __m256 groupSamples(const std::uint8_t* mem, __m256i p,
                                                                          unsigned last, __m256 gain) {
    // Each frame's dword becomes two 16-bit words holding its byte pair in their high bytes,
    // the samples times 256, ready for one multiply-add with their weights: from a window,
    // byte 1 from the index and byte 3 from the next one; from a gathered dword, its bytes 0
    // and 1; 0x80 zeroes a byte.
    const __m256i address = _mm256_and_si256(_mm256_srli_epi32(p, kFractionBits),
                                             _mm256_set1_epi32(static_cast<int>(Gf1::kMemory_bytes - 1)));
    __m256i words;
    if constexpr (kFetch == PairFetch::Gathered) {
        const __m256i pattern =
            _mm256_setr_epi8(-128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13, -128,
                             0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13);
        words = _mm256_shuffle_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(mem), address, 1),
                                    pattern);
    } else {
        // The window starts at the lowest address mixed: the first frame's, or going backwards the last one's.
        alignas(32) std::uint32_t lanes[8];
        std::uint32_t base = 0;
        if constexpr (kFetch == PairFetch::WindowForward) {
            base = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(address)));
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), address);
            base = lanes[last];
        }
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + base));
        const __m256i index = _mm256_sub_epi32(address, _mm256_set1_epi32(static_cast<int>(base)));
        const __m256i pattern =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(index, 8), _mm256_slli_epi32(index, 24)),
                             _mm256_set1_epi32(static_cast<int>(0x0180'0080u)));
        words = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(window), pattern);
    }
    // s0 x (512 - fraction) + s1 x fraction is interpolated()'s sum, here times 256.
    const __m256i fraction = _mm256_and_si256(p, _mm256_set1_epi32(0x1FF));
    const __m256i weights =
        _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(512), fraction), _mm256_slli_epi32(fraction, 16));
    const __m256i raw = _mm256_srai_epi32(_mm256_madd_epi16(words, weights), 8);
    return _mm256_mul_ps(gain, _mm256_cvtepi32_ps(raw));
}

// A held voice's run mixed straight into both sides, eight frames at a time, with the plain
// loop's float operations in its order, so the sums are the same to the bit. The memory's
// guard bytes keep every load inside it; the last few frames go through a lane mask.
template <PairFetch kFetch>
__attribute__((target("avx2"))) void mixGroups(const std::uint8_t* mem, std::uint32_t pos, std::uint32_t step,
                                               unsigned run, float gain, float left, float right, float* l,
                                               float* r) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(pos)),
                                 _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(step))));
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(step * 8));
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 toLeft = _mm256_set1_ps(left);
    const __m256 toRight = _mm256_set1_ps(right);
    unsigned i = 0;
    for (; i + 8 <= run; i += 8) {
        const __m256 sample = groupSamples<kFetch>(mem, p, 7, g);
        _mm256_storeu_ps(l + i, _mm256_add_ps(_mm256_loadu_ps(l + i), _mm256_mul_ps(sample, toLeft)));
        _mm256_storeu_ps(r + i, _mm256_add_ps(_mm256_loadu_ps(r + i), _mm256_mul_ps(sample, toRight)));
        p = _mm256_add_epi32(p, advance);
    }
    if (i < run) {
        const __m256 sample = groupSamples<kFetch>(mem, p, run - i - 1, g);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(run - i)), lanes);
        _mm256_maskstore_ps(l + i, mask,
                            _mm256_add_ps(_mm256_maskload_ps(l + i, mask), _mm256_mul_ps(sample, toLeft)));
        _mm256_maskstore_ps(r + i, mask,
                            _mm256_add_ps(_mm256_maskload_ps(r + i, mask), _mm256_mul_ps(sample, toRight)));
    }
}

// A held voice's run with AVX2: from a window where the voice moves slowly, else gathered. A
// run stays between the voice's start and end, so its addresses never wrap round the memory.
__attribute__((target("avx2"))) void mixHeldRunAvx2(const std::uint8_t* mem, std::uint32_t pos,
                                                    std::uint32_t step, unsigned run, float gain, float left,
                                                    float right, float* l, float* r) {
    const bool backward = static_cast<std::int32_t>(step) < 0;
    if ((backward ? 0u - step : step) > kWindowStep)
        mixGroups<PairFetch::Gathered>(mem, pos, step, run, gain, left, right, l, r);
    else if (backward)
        mixGroups<PairFetch::WindowBackward>(mem, pos, step, run, gain, left, right, l, r);
    else
        mixGroups<PairFetch::WindowForward>(mem, pos, step, run, gain, left, right, l, r);
}
#endif

// Both sides scaled, rounded, saturated and interleaved, and the sums left at zero for the
// next block. With SSE2 eight frames at a time, the last group too (l and r hold whole groups):
// the conversion rounds to nearest even as saturate() does, and the pack saturates to int16 as
// its clamp does.
void finishFrames(float* l, float* r, std::int16_t* out, unsigned frames) {
#if MEGHIVO_SSE2
    const __m128 scale = _mm_set1_ps(kMixScale);
    const __m128 zero = _mm_setzero_ps();
    for (unsigned i = 0; i < frames; i += 8) {
        const __m128i l0 = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(l + i), scale));
        const __m128i l1 = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(l + i + 4), scale));
        const __m128i r0 = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(r + i), scale));
        const __m128i r1 = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(r + i + 4), scale));
        _mm_storeu_ps(l + i, zero);
        _mm_storeu_ps(l + i + 4, zero);
        _mm_storeu_ps(r + i, zero);
        _mm_storeu_ps(r + i + 4, zero);
        const __m128i left = _mm_packs_epi32(l0, l1);
        const __m128i right = _mm_packs_epi32(r0, r1);
        const __m128i group[2] = {_mm_unpacklo_epi16(left, right), _mm_unpackhi_epi16(left, right)};
        if (i + 8 <= frames)
            std::memcpy(out + 2 * i, group, sizeof group);
        else
            std::memcpy(out + 2 * i, group, 2 * sizeof(std::int16_t) * (frames - i));
    }
#else
    for (unsigned i = 0; i < frames; ++i) {
        out[2 * i] = saturate(l[i] * kMixScale);
        out[2 * i + 1] = saturate(r[i] * kMixScale);
        l[i] = 0.0f;
        r[i] = 0.0f;
    }
#endif
}

// Steps, up to limit, a control can take before one would cross a bound: all of them when
// stopped. Only a bound that near needs the division.
template <typename Ctrl>
std::uint64_t stepsWithinBounds(const Ctrl& c, std::uint64_t limit) {
    if ((c.state & (Gf1::kCtrlStopped | Gf1::kCtrlStop)) != 0) return limit;
    const bool backward = (c.state & Gf1::kCtrlBackward) != 0;
    if (backward ? c.pos < c.start : c.pos > c.end) return 0;
    const std::uint64_t room = backward ? c.pos - c.start : c.end - c.pos;
    if (room >= std::uint64_t{c.inc} * limit) return limit;
    return room / c.inc;
}

// The every-frame case of the address generator, inline: stopped, or a step that stays
// within the bounds. Returns false when a bound is crossed and the full rules apply.
template <typename Ctrl>
inline bool stepWithinBounds(Ctrl& c) {
    if ((c.state & (Gf1::kCtrlStopped | Gf1::kCtrlStop)) != 0) return true;
    if ((c.state & Gf1::kCtrlBackward) == 0) {
        const std::uint64_t next = std::uint64_t{c.pos} + c.inc;
        if (next > c.end) return false;
        c.pos = static_cast<std::uint32_t>(next);
        return true;
    }
    if (c.pos < c.inc || c.pos - c.inc < c.start) return false;
    c.pos -= c.inc;
    return true;
}

}  // namespace

Gf1::Gf1(std::uint16_t basePort, [[maybe_unused]] Fetch fetch)
    : basePort_(basePort), memory_(static_cast<std::uint8_t*>(std::calloc(kMemory_bytes + kGuard_bytes, 1))) {
    if (memory_ == nullptr) throw std::bad_alloc();
#if MEGHIVO_GATHER
    gather_ = fetch == Fetch::Fastest && __builtin_cpu_supports("avx2") != 0;
#endif
    for (unsigned v = 0; v < gain_.size(); ++v) gain_[v] = volumeGain(v);
    // Constant-power pan with 7 as the exact centre: 0..7 covers the left half, 7..15 the right.
    for (unsigned p = 0; p < 16; ++p) {
        const double quarter = std::numbers::pi / 4.0;
        const double angle = p <= 7 ? quarter * p / 7.0 : quarter + quarter * (p - 7) / 8.0;
        panLeft_[p] = static_cast<float>(std::cos(angle));
        panRight_[p] = static_cast<float>(std::sin(angle));
    }
    panLeft_[15] = 0.0f;  // cos(pi/2) is not exactly 0 in floating point
}

float Gf1::volumeGain(unsigned volume12) {
    volume12 &= 0xFFF;
    if (volume12 == 0) return 0.0f;
    const int exponent = static_cast<int>(volume12 >> 8);
    const double mantissa = static_cast<double>(volume12 & 0xFF);
    return static_cast<float>(std::ldexp((256.0 + mantissa) / 511.0, exponent - 15));
}

bool Gf1::outputEnabled() const {
    return (resetRegister_ & (kResetRun | kResetDacEnable)) == (kResetRun | kResetDacEnable) &&
           (mixControl_ & kMixLineOutOff) == 0;
}

bool Gf1::is8BitRegister(std::uint8_t reg) {
    switch (static_cast<std::uint8_t>(reg & ~kRegRead)) {
    case kRegWaveControl:
    case kRegRampRate:
    case kRegRampStart:
    case kRegRampEnd:
    case kRegPan:
    case kRegVolumeControl:
    case kRegActiveVoices:
    case kRegIrqSource:
    case kRegDmaControl:
    case kRegDramHigh:
    case kRegTimerControl:
    case kRegTimer1:
    case kRegTimer2:
    case kRegSamplingFrequency:
    case kRegSamplingControl:
    case kRegReset: return true;
    default: return false;
    }
}

// The one address generator of the chip, shared by wave position and volume: move by inc
// in the current direction; at a bound raise the interrupt, then loop (forward or
// bidirectionally, carrying the overshoot), roll over, or stop holding the bound.
void Gf1::advance(Ctrl& c, bool rollover) {
    if (!running(c)) return;
    const bool backward = (c.state & kCtrlBackward) != 0;
    std::uint32_t overshoot = 0;
    std::int64_t next = 0;
    if (backward) {
        next = static_cast<std::int64_t>(c.pos) - c.inc;
        if (next >= static_cast<std::int64_t>(c.start)) {
            c.pos = static_cast<std::uint32_t>(next);
            return;
        }
        overshoot = static_cast<std::uint32_t>(c.start - next);
    } else {
        next = static_cast<std::int64_t>(c.pos) + c.inc;
        if (next <= static_cast<std::int64_t>(c.end)) {
            c.pos = static_cast<std::uint32_t>(next);
            return;
        }
        overshoot = static_cast<std::uint32_t>(next - c.end);
    }
    if ((c.state & kCtrlIrqEnable) != 0) c.state |= kCtrlIrqPending;
    if (rollover) {
        c.pos = static_cast<std::uint32_t>(next) & kPositionMask;
        return;
    }
    if ((c.state & kCtrlLoop) != 0) {
        const std::uint32_t span = c.end > c.start ? c.end - c.start : 0;
        const std::uint32_t o = span != 0 ? overshoot % span : 0;
        if ((c.state & kCtrlBidirectional) != 0) {
            c.state ^= kCtrlBackward;
            c.pos = backward ? c.start + o : c.end - o;
        } else {
            c.pos = backward ? c.end - o : c.start + o;
        }
        return;
    }
    c.state |= kCtrlStopped;
    c.pos = backward ? c.start : c.end;
}

void Gf1::render(std::span<std::int16_t> interleavedStereo) {
    std::int16_t* out = interleavedStereo.data();
    std::size_t frames = interleavedStereo.size() / 2;
    if ((resetRegister_ & kResetRun) == 0) {
        // Held in reset: nothing runs and nothing sounds.
        std::fill(interleavedStereo.begin(), interleavedStereo.end(), std::int16_t{0});
        return;
    }
    while (frames > 0) {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(frames, kBlock_frames));
        renderBlock(out, n);
        out += 2 * n;
        frames -= n;
    }
    if (interleavedStereo.size() % 2 != 0) interleavedStereo.back() = 0;
}

void Gf1::renderBlock(std::int16_t* out, unsigned frames) {
    // Left and right apart, so each voice's mix is one plain loop per side.
    float* const mixLeft = mixLeft_.data();
    float* const mixRight = mixRight_.data();
    const std::uint8_t* mem = memory_.get();
    // Only voices with something running: a frame changes nothing in the rest.
    std::uint32_t pending = live_ & (activeVoices_ < 32 ? (1u << activeVoices_) - 1 : ~0u);
    while (pending != 0) {
        const auto index = static_cast<unsigned>(std::countr_zero(pending));
        pending &= pending - 1;
        Voice& v = voices_[index];
        unsigned f = 0;
        if (running(v.wave)) {
            const float left = panLeft_[v.pan] * kFractionScale;
            const float right = panRight_[v.pan] * kFractionScale;
            const bool rollover = (v.volume.state & kCtrlRollover) != 0;
            while (f < frames && running(v.wave)) {
                // Frames in which neither control reaches a bound: no checks needed there.
                const auto run =
                    static_cast<unsigned>(stepsWithinBounds(v.volume, stepsWithinBounds(v.wave, frames - f)));
                if (run == 0) {
                    // A bound within this frame: the frame by the full rules, then runs again.
                    const float g =
                        gain_[(v.volume.pos >> kFractionBits) & 0xFFF] * sampleAt(mem, v.wave.pos);
                    mixLeft[f] += g * left;
                    mixRight[f] += g * right;
                    if (!stepWithinBounds(v.wave)) advance(v.wave, rollover);
                    if (!stepWithinBounds(v.volume)) advance(v.volume, false);
                    ++f;
                    continue;
                }
                std::uint32_t pos = v.wave.pos;
                const std::uint32_t waveStep =
                    (v.wave.state & kCtrlBackward) != 0 ? 0u - v.wave.inc : v.wave.inc;
                std::uint32_t volume = v.volume.pos;
                const std::uint32_t volumeStep = !running(v.volume)                      ? 0u
                                                 : (v.volume.state & kCtrlBackward) != 0 ? 0u - v.volume.inc
                                                                                         : v.volume.inc;
                if (volumeStep == 0 && gain_[(volume >> kFractionBits) & 0xFFF] == 0.0f) {
                    // Silent and holding: only the position moves, and it moves exactly so.
                    v.wave.pos = pos + waveStep * run;
                    f += run;
                    continue;
                }
                if (volumeStep == 0) {
                    // A held volume: one gain for the whole run.
                    const float gain = gain_[(volume >> kFractionBits) & 0xFFF];
                    float* const l = mixLeft + f;
                    float* const r = mixRight + f;
#if MEGHIVO_GATHER
                    if (gather_) {
                        mixHeldRunAvx2(mem, pos, waveStep, run, gain, left, right, l, r);
                    } else
#endif
                    {
                        // Integers first (the byte loads do not vectorise), then the
                        // conversion, the gain and both sides in one pass that does.
                        std::int32_t* const raw = raw_.data();
                        interpolateRun(mem, pos, waveStep, run, raw);
                        for (unsigned i = 0; i < run; ++i) {
                            const float sample = gain * static_cast<float>(raw[i]);
                            l[i] += sample * left;
                            r[i] += sample * right;
                        }
                    }
                    pos += waveStep * run;
                    f += run;
                } else {
                    // A ramp: a gain for every frame, found with its sample, then mixed alike.
                    float* const samples = samples_.data();
                    for (unsigned i = 0; i < run; ++i, pos += waveStep, volume += volumeStep)
                        samples[i] = gain_[(volume >> kFractionBits) & 0xFFF] * sampleAt(mem, pos);
                    float* const l = mixLeft + f;
                    float* const r = mixRight + f;
                    for (unsigned i = 0; i < run; ++i) l[i] += samples[i] * left;
                    for (unsigned i = 0; i < run; ++i) r[i] += samples[i] * right;
                    f += run;
                }
                v.wave.pos = pos;
                v.volume.pos = volume;
            }
        }
        // A stopped voice is silent, but its volume ramp keeps moving: in whole runs up to the
        // next bound, and nothing at all once the ramp has stopped.
        while (f < frames && running(v.volume)) {
            const auto run = static_cast<unsigned>(stepsWithinBounds(v.volume, frames - f));
            if (run == 0) {
                advance(v.volume, false);
                ++f;
                continue;
            }
            const std::uint32_t distance = v.volume.inc * run;
            v.volume.pos =
                (v.volume.state & kCtrlBackward) != 0 ? v.volume.pos - distance : v.volume.pos + distance;
            f += run;
        }
        if (!running(v.wave) && !running(v.volume)) live_ &= ~(1u << index);
    }
    if (!outputEnabled()) {
        std::fill_n(out, 2 * frames, std::int16_t{0});
        std::fill_n(mixLeft, frames, 0.0f);
        std::fill_n(mixRight, frames, 0.0f);
        return;
    }
    finishFrames(mixLeft, mixRight, out, frames);
}

void Gf1::reset() {
    voices_.fill(Voice{});
    live_ = 0;
    dmaControl_ = 0;
    timerControl_ = 0;
    samplingControl_ = 0;
}

namespace {

void writeCtrl(std::uint8_t& state, std::uint8_t value) {
    std::uint8_t next = static_cast<std::uint8_t>(value & 0x7F);
    if ((value & Gf1::kCtrlStop) != 0) next |= Gf1::kCtrlStopped;
    // A pending interrupt stays until read, unless its enable is cleared.
    if ((value & Gf1::kCtrlIrqEnable) != 0) next |= state & Gf1::kCtrlIrqPending;
    state = next;
}

void setHigh(std::uint32_t& address, std::uint16_t word) {
    address = (address & 0xFFFF) | (static_cast<std::uint32_t>(word & 0x1FFF) << 16);
}

void setLow(std::uint32_t& address, std::uint16_t word) { address = (address & 0xFFFF'0000u) | word; }

}  // namespace

void Gf1::writeRegister() {
    const std::uint16_t data = dataLatch_;
    const auto byte = static_cast<std::uint8_t>(data >> 8);
    Voice& v = voices_[voiceSelect_];
    switch (registerSelect_) {
    case kRegWaveControl:
        writeCtrl(v.wave.state, byte);
        noticeRunning(voiceSelect_);
        break;
    case kRegFrequency:
        v.frequency = data;
        v.wave.inc = data >> 1;  // bits 15..1: a step with 9 fraction bits
        break;
    case kRegStartHigh: setHigh(v.wave.start, data); break;
    case kRegStartLow: setLow(v.wave.start, data); break;
    case kRegEndHigh: setHigh(v.wave.end, data); break;
    case kRegEndLow: setLow(v.wave.end, data); break;
    case kRegRampRate:
        v.rampRate = byte;
        // Step every 1, 8, 64 or 512 frames, spread evenly in 1/512 volume units.
        v.volume.inc = (static_cast<std::uint32_t>(byte & 0x3F) << kFractionBits) >> (3 * (byte >> 6));
        break;
    case kRegRampStart:
        v.rampStart = byte;
        v.volume.start = static_cast<std::uint32_t>(byte) << (4 + kFractionBits);
        break;
    case kRegRampEnd:
        v.rampEnd = byte;
        v.volume.end = static_cast<std::uint32_t>(byte) << (4 + kFractionBits);
        break;
    case kRegVolume: v.volume.pos = static_cast<std::uint32_t>(data >> 4) << kFractionBits; break;
    case kRegPositionHigh: setHigh(v.wave.pos, data); break;
    case kRegPositionLow: setLow(v.wave.pos, data); break;
    case kRegPan: v.pan = byte & 0x0F; break;
    case kRegVolumeControl:
        writeCtrl(v.volume.state, byte);
        noticeRunning(voiceSelect_);
        break;
    case kRegActiveVoices:
        activeVoicesRegister_ = byte;
        // The field holds up to 64, the chip has 32 voices: more count as 32, as on the card.
        activeVoices_ = std::clamp<unsigned>((byte & 0x3Fu) + 1, kMinActiveVoices, kVoices);
        break;
    case kRegDmaControl: dmaControl_ = byte; break;
    case kRegDramLow: dramAddress_ = (dramAddress_ & 0xF'0000) | data; break;
    case kRegDramHigh:
        dramAddress_ = (dramAddress_ & 0xFFFF) | (static_cast<std::uint32_t>(byte & 0x0F) << 16);
        break;
    case kRegTimerControl: timerControl_ = byte; break;
    case kRegSamplingControl: samplingControl_ = byte; break;
    case kRegReset:
        resetRegister_ = byte;
        if ((byte & kResetRun) == 0) reset();
        break;
    default: break;  // registers the program never uses
    }
}

std::uint16_t Gf1::readRegister() {
    const Voice& v = voices_[voiceSelect_];
    std::uint16_t value = 0;
    switch (registerSelect_) {
    case kRegRead | kRegWaveControl: value = v.wave.state; break;
    case kRegRead | kRegFrequency: value = v.frequency; break;
    case kRegRead | kRegStartHigh: value = static_cast<std::uint16_t>(v.wave.start >> 16); break;
    case kRegRead | kRegStartLow: value = static_cast<std::uint16_t>(v.wave.start); break;
    case kRegRead | kRegEndHigh: value = static_cast<std::uint16_t>(v.wave.end >> 16); break;
    case kRegRead | kRegEndLow: value = static_cast<std::uint16_t>(v.wave.end); break;
    case kRegRead | kRegRampRate: value = v.rampRate; break;
    case kRegRead | kRegRampStart: value = v.rampStart; break;
    case kRegRead | kRegRampEnd: value = v.rampEnd; break;
    case kRegRead | kRegVolume:
        value = static_cast<std::uint16_t>(((v.volume.pos >> kFractionBits) & 0xFFF) << 4);
        break;
    case kRegRead | kRegPositionHigh: value = static_cast<std::uint16_t>(v.wave.pos >> 16); break;
    case kRegRead | kRegPositionLow: value = static_cast<std::uint16_t>(v.wave.pos); break;
    case kRegRead | kRegPan: value = v.pan; break;
    case kRegRead | kRegVolumeControl: value = v.volume.state; break;
    case kRegRead | kRegActiveVoices: value = activeVoicesRegister_; break;
    case kRegRead | kRegIrqSource: {
        // The lowest voice with a pending interrupt: bits 4..0 its number, bit 7 clear for
        // a wave interrupt, bit 6 clear for a volume one. Reading acknowledges it.
        value = 0xE0;
        for (unsigned i = 0; i < kVoices; ++i) {
            Voice& w = voices_[i];
            const bool wave = (w.wave.state & kCtrlIrqPending) != 0;
            const bool volume = (w.volume.state & kCtrlIrqPending) != 0;
            if (!wave && !volume) continue;
            value = static_cast<std::uint16_t>(0x20 | i | (wave ? 0 : 0x80) | (volume ? 0 : 0x40));
            w.wave.state &= static_cast<std::uint8_t>(~kCtrlIrqPending);
            w.volume.state &= static_cast<std::uint8_t>(~kCtrlIrqPending);
            break;
        }
        break;
    }
    case kRegDmaControl: value = dmaControl_; break;  // no DMA: nothing pending to clear
    case kRegDramLow: value = static_cast<std::uint16_t>(dramAddress_); break;
    case kRegDramHigh: value = static_cast<std::uint16_t>(dramAddress_ >> 16); break;
    case kRegTimerControl: value = timerControl_; break;
    case kRegSamplingControl: value = samplingControl_; break;
    case kRegReset: value = resetRegister_; break;
    default: break;
    }
    return is8BitRegister(registerSelect_) ? static_cast<std::uint16_t>(value << 8) : value;
}

std::uint8_t Gf1::readByte(std::uint16_t port) {
    if (pending_ != nullptr) [[unlikely]]
        return settledReadByte(port);
    switch (static_cast<std::uint16_t>(port - basePort_)) {
    case kIrqStatus: {
        std::uint8_t status = 0;
        for (unsigned i = 0; i < kVoices; ++i) {
            if ((voices_[i].wave.state & kCtrlIrqPending) != 0) status |= 0x20;
            if ((voices_[i].volume.state & kCtrlIrqPending) != 0) status |= 0x40;
        }
        return status;
    }
    case kVoiceSelect: return voiceSelect_;
    case kRegisterSelect: return registerSelect_;
    case kDataLow: return static_cast<std::uint8_t>(readRegister() & 0xFF);
    case kDataHigh: return static_cast<std::uint8_t>(readRegister() >> 8);
    case kDramData: return memory_[dramAddress_];
    default: return 0xFF;  // mix control and the rest read as a floating bus
    }
}

void Gf1::writeByte(std::uint16_t port, std::uint8_t value) {
    if (pending_ != nullptr) [[unlikely]]
        return settledWriteByte(port, value);
    switch (static_cast<std::uint16_t>(port - basePort_)) {
    case kMixControl: mixControl_ = value; break;
    case kVoiceSelect: voiceSelect_ = value & 0x1F; break;
    case kRegisterSelect: registerSelect_ = value; break;
    case kDataLow: dataLatch_ = static_cast<std::uint16_t>((dataLatch_ & 0xFF00) | value); break;
    case kDataHigh:
        // The high byte completes a register write, as on the chip.
        dataLatch_ = static_cast<std::uint16_t>((dataLatch_ & 0x00FF) | (value << 8));
        writeRegister();
        break;
    case kDramData: memory_[dramAddress_] = value; break;
    default: break;
    }
}

std::uint16_t Gf1::readWord(std::uint16_t port) {
    if (pending_ != nullptr) [[unlikely]]
        return settledReadWord(port);
    // One register read for both halves: a read may acknowledge an interrupt.
    if (port == basePort_ + kDataLow) return readRegister();
    return PortDevice::readWord(port);
}

void Gf1::writeWord(std::uint16_t port, std::uint16_t value) {
    if (pending_ != nullptr) [[unlikely]]
        return settledWriteWord(port, value);
    if (port == basePort_ + kDataLow) {
        dataLatch_ = value;
        writeRegister();
        return;
    }
    PortDevice::writeWord(port, value);
}

// The frames that wait rendered first, then the access; out of line, so that the usual
// accesses need no stack frame.
std::uint8_t Gf1::settledReadByte(std::uint16_t port) {
    settle();
    return Gf1::readByte(port);
}

void Gf1::settledWriteByte(std::uint16_t port, std::uint8_t value) {
    settle();
    Gf1::writeByte(port, value);
}

std::uint16_t Gf1::settledReadWord(std::uint16_t port) {
    settle();
    return Gf1::readWord(port);
}

void Gf1::settledWriteWord(std::uint16_t port, std::uint16_t value) {
    settle();
    Gf1::writeWord(port, value);
}

}  // namespace meghivo::machine
