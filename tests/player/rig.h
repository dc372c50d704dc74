// A player on a bare bus: a scripted stand-in for the card's ports, and a recorder that
// decodes the port traffic into readable card events ("v0 r09=D5C0", "v0 delay").
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "card/module_loader.h"
#include "card/ultrasound.h"
#include "machine/interrupts.h"
#include "machine/io_bus.h"
#include "module_builder.h"
#include "player/effect.h"
#include "player/player.h"

namespace playertest {

using namespace meghivo;
namespace effect = player::effect;

inline constexpr std::uint16_t kBase = 0x220;

// Answers position read-backs (registers 0x8A/0x8B) with scripted values, per voice.
class ScriptedCard final : public machine::PortDevice {
public:
    void attach(machine::IoBus& bus) {
        bus.attach(kBase, kBase + 0x0F, *this);
        bus.attach(kBase + 0x100, kBase + 0x10F, *this);
    }
    void setPosition(std::uint8_t voice, std::uint32_t address) { position_[voice] = address; }
    std::uint8_t readByte(std::uint16_t) override { return 0; }
    void writeByte(std::uint16_t port, std::uint8_t value) override {
        if (port == kBase + card::Ultrasound::kVoiceSelect) voice_ = value;
        if (port == kBase + card::Ultrasound::kRegisterSelect) register_ = value;
    }
    std::uint16_t readWord(std::uint16_t port) override {
        if (port != kBase + card::Ultrasound::kDataLow) return 0;
        const std::uint32_t a = position_[voice_];
        if (register_ == 0x8A) return static_cast<std::uint16_t>((a >> 7) & 0x1FFF);
        if (register_ == 0x8B) return static_cast<std::uint16_t>((a & 0x7F) << 9);
        return 0;
    }
    void writeWord(std::uint16_t port, std::uint16_t value) override {
        writeByte(port, static_cast<std::uint8_t>(value));
    }

private:
    std::uint8_t voice_ = 0;
    std::uint8_t register_ = 0;
    std::map<std::uint8_t, std::uint32_t> position_;
};

// Card traffic as events: "v3 sel", "v3 r0D=03" (byte), "v3 r09=D5C0" (word), "v3 r8A?",
// "v3 delay" (six base-port reads), "mix=01"; other ports as "out 43=36".
class Recorder final : public machine::BusObserver {
public:
    void onAccess(const machine::PortAccess& a) override {
        using machine::Direction;
        const bool cardPort = (a.port >= kBase && a.port <= kBase + 0x0F) ||
                              (a.port >= kBase + 0x100 && a.port <= kBase + 0x10F);
        if (a.port == kBase && a.direction == Direction::In) {
            if (++delayReads_ == 6) {
                push("delay");
                delayReads_ = 0;
            }
            return;
        }
        if (!cardPort) {
            if (a.direction == Direction::Out) events.push_back(format("out %02X=%02X", a.port, a.value));
            return;
        }
        const std::uint16_t rel = static_cast<std::uint16_t>(a.port - kBase);
        if (a.direction == Direction::Out) {
            if (rel == card::Ultrasound::kMixControl)
                events.push_back(format("mix=%02X", a.value));
            else if (rel == card::Ultrasound::kVoiceSelect) {
                voice_ = a.value;
                push("sel");
            } else if (rel == card::Ultrasound::kRegisterSelect)
                register_ = static_cast<std::uint8_t>(a.value);
            else if (rel == card::Ultrasound::kDataLow)
                push(format("r%02X=%04X", register_, a.value));
            else if (rel == card::Ultrasound::kDataHigh)
                push(format("r%02X=%02X", register_, a.value));
        } else if (rel == card::Ultrasound::kDataLow) {
            push(format("r%02X?", register_));
        }
    }
    // The events of one voice, without its selects.
    std::vector<std::string> voice(int v) const {
        std::vector<std::string> out;
        const std::string prefix = format("v%d ", v);
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0 && e != prefix + "sel") out.push_back(e.substr(prefix.size()));
        return out;
    }
    void clear() { events.clear(); }
    std::vector<std::string> events;

private:
    template <typename... Args>
    static std::string format(const char* f, Args... args) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, f, args...);
        return buffer;
    }
    void push(const std::string& what) { events.push_back(format("v%d ", voice_) + what); }
    int voice_ = 0;
    std::uint8_t register_ = 0;
    int delayReads_ = 0;
};

// Patterns built cell by cell, as the loader leaves them in memory.
class PatternBytes {
public:
    PatternBytes(int channelCount, int patternCount)
        : channels_(channelCount), bytes_(static_cast<std::size_t>(patternCount) * channelCount * 256, 0) {}
    PatternBytes& set(int pattern, int row, int channel, modfixtures::Cell cell) {
        const auto encoded = modfixtures::encodeCell(cell);
        const std::size_t at = static_cast<std::size_t>(pattern) * channels_ * 256 +
                               static_cast<std::size_t>(row) * channels_ * 4 + 4u * channel;
        for (int i = 0; i < 4; ++i) bytes_[at + i] = encoded[i];
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    int channels_;
    std::vector<std::uint8_t> bytes_;
};

inline card::Instrument makeInstrument(std::uint32_t start, std::uint16_t length, std::uint16_t volume = 64,
                                       std::uint16_t finetune = 0, std::uint16_t loopStart = 0,
                                       std::uint16_t loopLength = 0) {
    return {start, length, volume, finetune, loopStart, loopLength};
}

// A player wired to a scripted card with its frequency table computed.
struct Rig {
    explicit Rig(int channelCount = 4) {
        chip.attach(bus);
        card.setBasePort(kBase);
        card.initCard();
        song.channelCount = static_cast<std::uint16_t>(channelCount);
        song.songLength = 1;
        bus.setObserver(&recorder);
        player.setPlayerDefaults();
    }
    ~Rig() { bus.setObserver(nullptr); }
    // Hands the player the song as the test has set it up, with these patterns.
    void load(const PatternBytes& patterns) {
        card::SongDescription module;
        module.channelCount = song.channelCount;
        module.masterVolume = song.masterVolume.load();
        module.songLength = song.songLength;
        module.restartPosition = song.restartPosition;
        module.orderList = song.orderList;
        module.instruments = instruments;
        player.setModule(module, patterns.bytes());
    }
    std::uint16_t freq(std::uint16_t period) const { return card.frequencyTable()[period]; }
    // Ticks as the clock makes them, with the voice output's consumption of the requests.
    void tick() {
        player.playerTick();
        player.updateVoices();
    }

    machine::IoBus bus;
    machine::InterruptTable vectors;
    ScriptedCard chip;
    card::Ultrasound card{bus};
    player::SongState song;
    card::InstrumentTable instruments{};
    player::Player player{bus, vectors, card, song};
    Recorder recorder;
};

}  // namespace playertest
