// The interrupt vector table and the CPU's interrupt flag, as far as the program uses them.
#pragma once

#include <array>
#include <cstdint>

namespace meghivo::machine {

// Code an interrupt vector points at.
class InterruptHandler {
public:
    static constexpr std::uint8_t kIretOpcode = 0xCF;
    static constexpr std::uint8_t kStiOpcode = 0xFB;
    virtual ~InterruptHandler() = default;
    virtual void interrupt() = 0;
    // The first byte of the handler's code; 0xCF (IRET) marks an empty stub.
    virtual std::uint8_t firstCodeByte() const { return kStiOpcode; }
};

// An IRET stub: what an unused vector points at.
class IretStub final : public InterruptHandler {
public:
    void interrupt() override {}
    std::uint8_t firstCodeByte() const override { return kIretOpcode; }
};

// What "interrupts disabled" means on the host: in a window the timer interrupt runs on the
// audio thread, so clearing the flag locks the audio device.
class InterruptFlag {
public:
    virtual ~InterruptFlag() = default;
    virtual void disable() = 0;
    virtual void enable() = 0;
};

class InterruptTable {
public:
    InterruptTable() { table_.fill(&iret_); }
    InterruptHandler* vector(std::uint8_t n) const { return table_[n]; }
    // Writes the table directly, as a program does with interrupts disabled.
    void setVector(std::uint8_t n, InterruptHandler* handler) {
        table_[n] = handler != nullptr ? handler : &iret_;
    }
    // Hardware raises interrupt n.
    void raise(std::uint8_t n) { table_[n]->interrupt(); }

    void setInterruptFlag(InterruptFlag* flag) { flag_ = flag; }
    void disableInterrupts() {
        if (flag_ != nullptr) flag_->disable();
    }
    void enableInterrupts() {
        if (flag_ != nullptr) flag_->enable();
    }

    static constexpr std::uint8_t kTimer = 0x08;
    static constexpr std::uint8_t kKeyboard = 0x09;
    static constexpr std::uint8_t kMouse = 0x33;

private:
    IretStub iret_;
    std::array<InterruptHandler*, 256> table_{};
    InterruptFlag* flag_ = nullptr;
};

}  // namespace meghivo::machine
