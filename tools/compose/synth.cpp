/*
 * Synthesises signed 8-bit samples for the score's named voices. Drums and the riser are one-shots
 * built from seeded noise and decaying sines, timed for playback at C-3 and faded at their end.
 * Pitched voices come from a Tone: a lead-in in which the envelope and brightness move, then a
 * loop of oscillators that each complete whole cycles. synthesise reports that loop as the
 * sample's loop points. Each wave is finally scaled so that its largest magnitude becomes 100,
 * then rounded to bytes.
 */
#include "synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace compose {
namespace {

constexpr double kTau = 2.0 * std::numbers::pi;
// Drums are drawn for playback at note C-3 (period 214 on a PAL clock).
constexpr double kDrumRateHz = 3546895.0 / 214.0;
constexpr double kPeakLevel = 100.0;

struct VoiceName {
    std::string_view name;
    Voice voice;
};
constexpr std::array kVoiceNames{
    VoiceName{"kick", Voice::Kick},       VoiceName{"snare", Voice::Snare}, VoiceName{"hat", Voice::Hat},
    VoiceName{"openhat", Voice::OpenHat}, VoiceName{"crash", Voice::Crash}, VoiceName{"riser", Voice::Riser},
    VoiceName{"bass", Voice::Bass},       VoiceName{"lead", Voice::Lead},   VoiceName{"arp", Voice::Arp},
    VoiceName{"stab", Voice::Stab},       VoiceName{"pad", Voice::Pad},
};

// Fixed-seed generator so every run draws the same noise.
class Noise {
public:
    // A zero state would stay zero for good; every seed used in this file is non-zero.
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // The state, which lies in 1..2^32-1, is divided by 2^31 and lowered by one, giving values
        // between -1 and +1.
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

// Smoothly brings the last `fraction` of a one-shot down to silence so its end cannot click.
void fadeTail(std::vector<double>& wave, double fraction) {
    // With 1000 samples and fraction 0.2, the last 200 are faded, and the gain reaches exactly 0
    // on the final sample.
    const auto count = static_cast<std::size_t>(static_cast<double>(wave.size()) * fraction);
    for (std::size_t i = 0; i < count; ++i) {
        const double u = static_cast<double>(i + 1) / static_cast<double>(count);
        const double gain = 0.5 + 0.5 * std::cos(std::numbers::pi * u);
        wave[wave.size() - count + i] *= gain;
    }
}

std::vector<std::int8_t> toBytes(const std::vector<double>& wave, double peak) {
    double largest = 0.0;
    for (double v : wave) largest = std::max(largest, std::abs(v));
    // An all-zero wave gets scale 0 and stays silent instead of dividing by zero.
    const double scale = largest > 0.0 ? peak / largest : 0.0;
    std::vector<std::int8_t> bytes(wave.size());
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double v = std::clamp(std::round(wave[i] * scale), -127.0, 127.0);
        bytes[i] = static_cast<std::int8_t>(v);
    }
    return bytes;
}

std::vector<double> kick(std::size_t length) {
    Noise noise(0x6b1c4e21u);
    std::vector<double> wave(length);
    double phase = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / kDrumRateHz;
        // The pitch glides from 197 Hz down to 47 Hz; adding to the phase keeps the wave
        // continuous during the glide.
        const double pitchHz = 47.0 + 150.0 * std::exp(-t / 0.03);
        phase += kTau * pitchHz / kDrumRateHz;
        const double body = std::sin(phase) * std::exp(-t / 0.17);
        const double click = noise.next() * std::exp(-t / 0.0015) * 0.6;
        wave[n] = std::tanh(1.8 * (body + click));
    }
    fadeTail(wave, 0.2);
    return wave;
}

std::vector<double> snare(std::size_t length) {
    Noise noise(0x5a4e3521u);
    std::vector<double> wave(length);
    double previous = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / kDrumRateHz;
        const double tone =
            (0.7 * std::sin(kTau * 185.0 * t) + 0.35 * std::sin(kTau * 330.0 * t)) * std::exp(-t / 0.035);
        const double white = noise.next();
        // Adding the difference between successive noise values tilts the noise toward high
        // frequencies.
        const double bright = 0.6 * white + 0.5 * (white - previous);
        previous = white;
        wave[n] = tone + bright * std::exp(-t / 0.075);
    }
    fadeTail(wave, 0.25);
    return wave;
}

std::vector<double> hat(std::size_t length, std::uint32_t seed, double decaySeconds, double attackSeconds) {
    Noise noise(seed);
    std::vector<double> wave(length);
    double low = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / kDrumRateHz;
        const double white = noise.next();
        // low is a one-pole low-pass of the noise; subtracting it leaves the high part.
        low += 0.35 * (white - low);
        const double attack = attackSeconds > 0.0 ? std::min(1.0, t / attackSeconds) : 1.0;
        wave[n] = (white - low) * attack * std::exp(-t / decaySeconds);
    }
    fadeTail(wave, 0.3);
    return wave;
}

std::vector<double> riser(std::size_t length) {
    Noise noise(0x71a3c0d5u);
    std::vector<double> wave(length);
    double low = 0.0;
    double phase = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double u = static_cast<double>(n) / static_cast<double>(length);
        // The filter opens as u squared grows, while the sine climbs 3.5 octaves from 180 Hz to
        // about 2 kHz.
        low += (0.03 + 0.8 * u * u) * (noise.next() - low);
        phase += kTau * 180.0 * std::pow(2.0, 3.5 * u) / kDrumRateHz;
        // The level grows from 0.1 to 1.0, so the riser is loudest at its end.
        wave[n] = (0.1 + 0.9 * std::pow(u, 1.6)) * (low + 0.25 * u * std::sin(phase));
    }
    fadeTail(wave, 0.03);
    return wave;
}

// A pitched voice: oscillators whose frequencies are whole numbers of cycles per loop, so
// the loop joins without a seam; the envelope and tone colour settle to fixed values by the
// loop start and stay there.
enum class Wave { Saw, Square, Pulse, Sine };

struct Oscillator {
    Wave wave;
    int cyclesPerLoop;
    double gain;
    double phase;
};

struct Tone {
    std::size_t loopBytes;  // period of the whole signal; also the loop length
    bool looped;            // one-shots decay to silence at their end instead
    std::vector<Oscillator> oscillators;
    int harmonicLimit;
    double attackFraction;  // share of the lead-in spent rising (1 = a slow swell)
    // The amplitude the envelope settles at by the loop start.
    double sustainLevel;
    double brightnessStart;  // harmonic k is weighted by brightness^(k-1)
    double brightnessSustain;
};

// Fourier weights: the saw uses 1/k, the square odd k only, a 25% pulse sin(πk/4)/k (zero at k =
// 4, 8, …), and the sine its fundamental alone.
double harmonicWeight(Wave wave, int k) {
    switch (wave) {
    case Wave::Saw: return 1.0 / k;
    case Wave::Square: return (k % 2 == 1) ? 1.0 / k : 0.0;
    case Wave::Pulse: return std::sin(std::numbers::pi * k * 0.25) / k;
    case Wave::Sine: return k == 1 ? 1.0 : 0.0;
    }
    return 0.0;
}

std::vector<double> pitched(const Tone& tone, std::size_t length) {
    // A 2048-byte bass loop therefore needs a length of at least 2050 bytes, since lengths are
    // even.
    if (tone.looped && length <= tone.loopBytes)
        throw std::invalid_argument("length " + std::to_string(length) + " leaves no room before the " +
                                    std::to_string(tone.loopBytes) + "-byte loop");
    const std::size_t leadIn = tone.looped ? length - tone.loopBytes : length;
    std::vector<double> wave(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double u = n < leadIn ? static_cast<double>(n) / static_cast<double>(leadIn) : 1.0;
        double amplitude;
        // With attackFraction 1 (the pad) the amplitude swells along 1-(1-u)² to sustainLevel;
        // otherwise it rises linearly to 1, then falls along a cubic to sustainLevel.
        if (tone.attackFraction >= 1.0) {
            amplitude = tone.sustainLevel * (1.0 - (1.0 - u) * (1.0 - u));
        } else if (u < tone.attackFraction) {
            amplitude = u / tone.attackFraction;
        } else {
            const double v = (u - tone.attackFraction) / (1.0 - tone.attackFraction);
            amplitude = tone.sustainLevel + (1.0 - tone.sustainLevel) * std::pow(1.0 - v, 3.0);
        }
        const double fall = std::pow(1.0 - u, 2.0);
        const double brightness =
            tone.brightnessSustain + (tone.brightnessStart - tone.brightnessSustain) * fall;
        double sum = 0.0;
        for (const Oscillator& osc : tone.oscillators) {
            for (int k = 1; k <= tone.harmonicLimit; ++k) {
                const double weight = harmonicWeight(osc.wave, k);
                if (weight == 0.0) continue;
                // Keep every partial below half the sample rate so nothing folds back.
                if (2 * k * osc.cyclesPerLoop >= static_cast<int>(tone.loopBytes)) break;
                const double cycles = static_cast<double>(k * osc.cyclesPerLoop) * static_cast<double>(n) /
                                      static_cast<double>(tone.loopBytes);
                sum +=
                    osc.gain * weight * std::pow(brightness, k - 1) * std::sin(kTau * cycles + osc.phase * k);
            }
        }
        wave[n] = amplitude * sum;
    }
    // Looped voices must stay level up to the loop end, so only one-shots are faded.
    if (!tone.looped) fadeTail(wave, 0.05);
    return wave;
}

// Tonal voices share one tuning: a 64-byte cycle (bass, stab, pad) or a 32-byte cycle (lead,
// arp) sounds note C in every octave, so all voices agree with each other.
Tone toneOf(Voice voice) {
    switch (voice) {
    case Voice::Bass:
        // Field order: loop bytes, looped, oscillators {wave, cycles per loop, gain, phase},
        // harmonic limit, attack share, sustain level, start brightness, sustain brightness. 32
        // cycles in 2048 bytes is a 64-byte cycle; the sine at 16 adds the octave below.
        return {2048,
                true,
                {{Wave::Saw, 32, 1.0, 0.0}, {Wave::Square, 33, 0.35, 1.1}, {Wave::Sine, 16, 0.8, 0.0}},
                24,
                0.01,
                0.7,
                0.92,
                0.6};
    case Voice::Lead:
        // 128 cycles in 4096 bytes gives the 32-byte cycle; 129 and 127 lie one cycle away on
        // either side, which makes them beat.
        return {4096,
                true,
                {{Wave::Saw, 128, 1.0, 0.0}, {Wave::Saw, 129, 0.8, 2.0}, {Wave::Square, 127, 0.45, 0.7}},
                15,
                0.01,
                0.8,
                0.95,
                0.78};
    case Voice::Arp:
        return {2048, true, {{Wave::Pulse, 64, 1.0, 0.0}, {Wave::Pulse, 65, 0.35, 1.3}}, 15, 0.005, 0.55,
                0.95, 0.8};
    case Voice::Stab:
        // The stab is not looped, so 4096 only sets the cycle length (64 cycles, a 64-byte cycle),
        // and sustainLevel 0 lets it die away.
        return {
            4096, false, {{Wave::Saw, 64, 1.0, 0.0}, {Wave::Saw, 63, 0.7, 1.7}, {Wave::Saw, 65, 0.7, 0.4}},
            20,   0.004, 0.0,
            0.95, 0.35};
    case Voice::Pad:
        // 128 cycles in 8192 bytes is a 64-byte cycle; the sine at 256 cycles sits an octave
        // above.
        return {8192,
                true,
                {{Wave::Saw, 128, 1.0, 0.0},
                 {Wave::Saw, 127, 0.9, 2.4},
                 {Wave::Saw, 129, 0.9, 4.1},
                 {Wave::Sine, 256, 0.5, 0.0}},
                12,
                1.0,
                1.0,
                0.62,
                0.62};
    default: break;
    }
    // The drum voices never reach this point, because synthesise handles them before calling
    // toneOf.
    throw std::invalid_argument("not a pitched voice");
}

}  // namespace

std::optional<Voice> voiceByName(std::string_view name) {
    for (const VoiceName& entry : kVoiceNames)
        if (entry.name == name) return entry.voice;
    return std::nullopt;
}

bool isFixedPitch(Voice voice) {
    switch (voice) {
    case Voice::Kick:
    case Voice::Snare:
    case Voice::Hat:
    case Voice::OpenHat:
    case Voice::Crash:
    case Voice::Riser: return true;
    default: return false;
    }
}

Sample synthesise(Voice voice, std::size_t lengthBytes) {
    // The parser checks the same range, but synthesise checks it again for any caller.
    if (lengthBytes < 6 || lengthBytes % 2 != 0 || lengthBytes > 65534)
        throw std::invalid_argument("sample length " + std::to_string(lengthBytes) +
                                    " must be even and between 6 and 65534 bytes");
    Sample sample;
    std::vector<double> wave;
    switch (voice) {
    case Voice::Kick: wave = kick(lengthBytes); break;
    case Voice::Snare: wave = snare(lengthBytes); break;
    // The three noise voices share hat() and differ in seed, decay and attack: 14 ms for the
    // closed hat, 70 ms for the open hat, 220 ms for the crash.
    case Voice::Hat: wave = hat(lengthBytes, 0x2f6d9b13u, 0.014, 0.0); break;
    case Voice::OpenHat: wave = hat(lengthBytes, 0x4c0ffee5u, 0.07, 0.002); break;
    case Voice::Crash: wave = hat(lengthBytes, 0x0c4a5e77u, 0.22, 0.001); break;
    case Voice::Riser: wave = riser(lengthBytes); break;
    default: {
        const Tone tone = toneOf(voice);
        wave = pitched(tone, lengthBytes);
        if (tone.looped) {
            // The loop sits after the lead-in: a 3000-byte bass gets start 952 and length 2048.
            sample.loopStartBytes = lengthBytes - tone.loopBytes;
            sample.loopLengthBytes = tone.loopBytes;
        }
    }
    }
    sample.data = toBytes(wave, kPeakLevel);
    return sample;
}

}  // namespace compose
