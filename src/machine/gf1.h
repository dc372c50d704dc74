// GF1 sound chip (the Gravis Ultrasound's synthesiser) behind the port bus: 32 voices
// playing 8-bit signed samples from 1 MiB of sample memory, each with a wave position and a
// logarithmic volume that both move under the same address-generator logic.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "machine/io_bus.h"

namespace meghivo::machine {

class Gf1 final : public PortDevice {
public:
    static constexpr std::uint32_t kMemory_bytes = 1u << 20;
    static constexpr std::uint32_t kVoiceSlotRate_hz = 617'400;  // 14 voices -> 44,100 Hz
    static constexpr unsigned kVoices = 32;
    static constexpr unsigned kMinActiveVoices = 14;

    // Port offsets from the base port.
    static constexpr std::uint16_t kMixControl = 0x000;
    static constexpr std::uint16_t kIrqStatus = 0x006;
    static constexpr std::uint16_t kVoiceSelect = 0x102;
    static constexpr std::uint16_t kRegisterSelect = 0x103;
    static constexpr std::uint16_t kDataLow = 0x104;
    static constexpr std::uint16_t kDataHigh = 0x105;
    static constexpr std::uint16_t kDramData = 0x107;

    // Registers behind kRegisterSelect; reading one selects its number with kRegRead added.
    static constexpr std::uint8_t kRegWaveControl = 0x00;
    static constexpr std::uint8_t kRegFrequency = 0x01;
    static constexpr std::uint8_t kRegStartHigh = 0x02;
    static constexpr std::uint8_t kRegStartLow = 0x03;
    static constexpr std::uint8_t kRegEndHigh = 0x04;
    static constexpr std::uint8_t kRegEndLow = 0x05;
    static constexpr std::uint8_t kRegRampRate = 0x06;
    static constexpr std::uint8_t kRegRampStart = 0x07;
    static constexpr std::uint8_t kRegRampEnd = 0x08;
    static constexpr std::uint8_t kRegVolume = 0x09;
    static constexpr std::uint8_t kRegPositionHigh = 0x0A;
    static constexpr std::uint8_t kRegPositionLow = 0x0B;
    static constexpr std::uint8_t kRegPan = 0x0C;
    static constexpr std::uint8_t kRegVolumeControl = 0x0D;
    static constexpr std::uint8_t kRegActiveVoices = 0x0E;
    static constexpr std::uint8_t kRegIrqSource = 0x0F;
    static constexpr std::uint8_t kRegDmaControl = 0x41;
    static constexpr std::uint8_t kRegDramLow = 0x43;
    static constexpr std::uint8_t kRegDramHigh = 0x44;
    static constexpr std::uint8_t kRegTimerControl = 0x45;
    static constexpr std::uint8_t kRegTimer1 = 0x46;
    static constexpr std::uint8_t kRegTimer2 = 0x47;
    static constexpr std::uint8_t kRegSamplingFrequency = 0x48;
    static constexpr std::uint8_t kRegSamplingControl = 0x49;
    static constexpr std::uint8_t kRegReset = 0x4C;
    static constexpr std::uint8_t kRegRead = 0x80;

    // Mix control bit 1 turns the line output off.
    static constexpr std::uint8_t kMixLineOutOff = 0x02;
    // Reset register bits.
    static constexpr std::uint8_t kResetRun = 0x01;
    static constexpr std::uint8_t kResetDacEnable = 0x02;
    static constexpr std::uint8_t kResetIrqEnable = 0x04;

    // Control bits shared by the wave (reg 0x00) and volume ramp (reg 0x0D) controls.
    static constexpr std::uint8_t kCtrlStopped = 0x01;
    static constexpr std::uint8_t kCtrlStop = 0x02;
    static constexpr std::uint8_t kCtrlRollover = 0x04;  // wave: 16-bit data; volume: roll-over
    static constexpr std::uint8_t kCtrlLoop = 0x08;
    static constexpr std::uint8_t kCtrlBidirectional = 0x10;
    static constexpr std::uint8_t kCtrlIrqEnable = 0x20;
    static constexpr std::uint8_t kCtrlBackward = 0x40;
    static constexpr std::uint8_t kCtrlIrqPending = 0x80;

    // How a held voice's samples are fetched and mixed: with the widest instructions the
    // processor has, or the plain way every processor runs. The frames are the same.
    enum class Fetch : std::uint8_t { Fastest, Plain };
    explicit Gf1(std::uint16_t basePort, Fetch fetch = Fetch::Fastest);
    // Claims base+0x000..0x00F and base+0x100..0x10F.
    void attach(IoBus& bus) {
        bus.attach(basePort_, basePort_ + 0x0F, *this);
        bus.attach(basePort_ + 0x100, basePort_ + 0x10F, *this);
    }
    std::uint16_t basePort() const { return basePort_; }

    // Told before a port access reaches the chip while frames due before it wait to be
    // rendered: the timeline renders them then, so every access falls between the right frames.
    class Pending {
    public:
        virtual void renderPending() = 0;

    protected:
        ~Pending() = default;
    };
    void setPending(Pending* pending) { pending_ = pending; }

    std::uint8_t readByte(std::uint16_t port) override;
    void writeByte(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t readWord(std::uint16_t port) override;
    void writeWord(std::uint16_t port, std::uint16_t value) override;

    // Voices serviced per output frame: (reg 0x0E & 0x3F) + 1, at least 14 and at most 32.
    unsigned activeVoices() const { return activeVoices_; }
    // Output frames per second at the current active-voice count (rounded down; the exact
    // rate is kVoiceSlotRate_hz / activeVoices()).
    std::uint32_t outputRate_hz() const { return kVoiceSlotRate_hz / activeVoices_; }
    // Renders frames at the chip's own rate into interleaved stereo, saturating. Advances
    // every active voice by one frame per output frame, even while the output is muted.
    void render(std::span<std::int16_t> interleavedStereo);

    // Whether anything reaches the line output: running, DAC enabled, line out on.
    bool outputEnabled() const;
    std::span<const std::uint8_t> memory() const { return {memory_.get(), kMemory_bytes}; }

    // Linear gain of a 12-bit volume, 1.0 at 0xFFF, 0 at 0.
    static float volumeGain(unsigned volume12);

private:
    // One address generator: the wave position (in 1/512 samples) or the volume (a 12-bit
    // volume in 1/512 steps) moving between start and end by inc per frame.
    struct Ctrl {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::uint32_t pos = 0;
        std::uint32_t inc = 0;
        std::uint8_t state = kCtrlStopped | kCtrlStop;
    };
    struct Voice {
        Ctrl wave;
        Ctrl volume;
        std::uint16_t frequency = 0;
        std::uint8_t rampRate = 0;
        std::uint8_t rampStart = 0;
        std::uint8_t rampEnd = 0;
        std::uint8_t pan = 7;
    };
    static constexpr unsigned kBlock_frames = 256;

    static void advance(Ctrl& c, bool rollover);
    void renderBlock(std::int16_t* out, unsigned frames);
    void writeRegister();
    std::uint16_t readRegister();
    void reset();
    static bool running(const Ctrl& c) { return (c.state & (kCtrlStopped | kCtrlStop)) == 0; }
    void noticeRunning(unsigned voice) {
        const Voice& v = voices_[voice];
        const std::uint32_t bit = 1u << voice;
        live_ = running(v.wave) || running(v.volume) ? live_ | bit : live_ & ~bit;
    }
    static bool is8BitRegister(std::uint8_t reg);
    void settle() {
        Pending* const pending = pending_;
        pending_ = nullptr;
        pending->renderPending();
    }
    [[gnu::noinline]] std::uint8_t settledReadByte(std::uint16_t port);
    [[gnu::noinline]] void settledWriteByte(std::uint16_t port, std::uint8_t value);
    [[gnu::noinline]] std::uint16_t settledReadWord(std::uint16_t port);
    [[gnu::noinline]] void settledWriteWord(std::uint16_t port, std::uint16_t value);

    std::uint16_t basePort_;
    Pending* pending_ = nullptr;
    // Past the last address, silence: its sample interpolates towards 0, and a 32-bit load
    // of its pair or a 16-byte load of the window from it stays inside.
    static constexpr std::uint32_t kGuard_bytes = 15;
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    // kMemory_bytes plus the guard, from calloc: zero pages from the system, of which only
    // those the samples go to are ever touched.
    std::unique_ptr<std::uint8_t[], Free> memory_;
    [[maybe_unused]] bool gather_ = false;  // fetch and mix with AVX2
    std::array<Voice, kVoices> voices_{};
    std::uint32_t live_ = 0;  // voices whose wave or volume runs, bit n for voice n
    std::array<float, 4096> gain_{};
    std::array<float, 16> panLeft_{};
    std::array<float, 16> panRight_{};
    // Each side's sum of the voices; zero between blocks.
    std::array<float, kBlock_frames> mixLeft_{};
    std::array<float, kBlock_frames> mixRight_{};
    std::array<float, kBlock_frames> samples_{};     // one voice's run, before it is mixed
    std::array<std::int32_t, kBlock_frames> raw_{};  // the same as interpolated integers

    std::uint8_t voiceSelect_ = 0;
    std::uint8_t registerSelect_ = 0;
    std::uint16_t dataLatch_ = 0;
    std::uint8_t mixControl_ = 0x03;
    std::uint8_t resetRegister_ = 0;
    std::uint8_t activeVoicesRegister_ = 0xCD;
    unsigned activeVoices_ = kMinActiveVoices;
    std::uint32_t dramAddress_ = 0;
    std::uint8_t dmaControl_ = 0;
    std::uint8_t timerControl_ = 0;
    std::uint8_t samplingControl_ = 0;
};

}  // namespace meghivo::machine
