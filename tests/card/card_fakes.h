// A register-level stand-in for the sound card and a recorder of port traffic, so the card
// code can be tested without the chip emulation.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/interrupts.h"
#include "machine/io_bus.h"
#include "machine/services.h"

namespace cardtest {

using meghivo::machine::Direction;
using meghivo::machine::PortAccess;

// Holds what was written to each register of each voice and a sample memory whose
// address bits above addressMask are ignored (0xFFFF makes 0x10000 land on 0).
class FakeCard final : public meghivo::machine::PortDevice {
public:
    explicit FakeCard(std::uint16_t base, std::uint32_t addressMask = 0xFFFFF)
        : base_(base), mask_(addressMask), memory_(1u << 20, 0) {}
    void attach(meghivo::machine::IoBus& bus) {
        bus.attach(base_, base_ + 0x0F, *this);
        bus.attach(base_ + 0x100, base_ + 0x10F, *this);
    }

    std::uint8_t readByte(std::uint16_t port) override {
        if (port == base_ + 0x107) return memory_[address() & mask_];
        return 0;
    }
    void writeByte(std::uint16_t port, std::uint8_t value) override {
        const auto offset = static_cast<std::uint16_t>(port - base_);
        if (offset == 0x102)
            voice_ = value;
        else if (offset == 0x103)
            register_ = value;
        else if (offset == 0x105)
            store(static_cast<std::uint16_t>(value));
        else if (offset == 0x107)
            memory_[address() & mask_] = value;
    }
    void writeWord(std::uint16_t port, std::uint16_t value) override {
        if (port == base_ + 0x104)
            store(value);
        else
            PortDevice::writeWord(port, value);
    }

    std::uint16_t reg(std::uint8_t voice, std::uint8_t r) const {
        const auto it = registers_.find({r < 0x40 ? voice : 0, r});
        return it == registers_.end() ? 0 : it->second;
    }
    const std::vector<std::uint8_t>& memory() const { return memory_; }

private:
    void store(std::uint16_t value) { registers_[{register_ < 0x40 ? voice_ : 0, register_}] = value; }
    std::uint32_t address() const {
        return static_cast<std::uint32_t>(reg(0, 0x43)) |
               (static_cast<std::uint32_t>(reg(0, 0x44) & 0x0F) << 16);
    }
    std::uint16_t base_;
    std::uint32_t mask_;
    std::vector<std::uint8_t> memory_;
    std::uint8_t voice_ = 0;
    std::uint8_t register_ = 0;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint16_t> registers_;
};

class Recorder final : public meghivo::machine::BusObserver {
public:
    void onAccess(const PortAccess& access) override { log.push_back(access); }
    std::vector<PortAccess> log;
};

class NullConsole final : public meghivo::machine::Console {
public:
    void write(std::string_view) override {}
};

// The DOS side of a test: a Dos with the given free memory.
struct DosHarness {
    explicit DosHarness(std::size_t freeMemory_bytes = 560 * 1024)
        : dos(vectors, console, "", freeMemory_bytes) {}
    meghivo::machine::InterruptTable vectors;
    NullConsole console;
    meghivo::machine::Dos dos;
};

// A file in the test's temporary folder, removed again at the end of the test.
class TempFile {
public:
    // Named after the running test, so tests run in parallel never share a file.
    explicit TempFile(const std::vector<std::uint8_t>& bytes, const std::string& suffix = "")
        : path_(std::filesystem::temp_directory_path() / uniqueName(suffix)) {
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    static std::string uniqueName(const std::string& suffix) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "meghivo_card_";
        if (info != nullptr) name += std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        return name + suffix + ".mod";
    }
    std::filesystem::path path_;
};

}  // namespace cardtest
