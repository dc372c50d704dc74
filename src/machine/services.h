// The BIOS, DOS and mouse-driver services the program calls, with the host behind them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/interrupts.h"
#include "machine/vga.h"

namespace meghivo::machine {

// Where console text goes: code page 437 bytes, translated by the host.
class Console {
public:
    virtual ~Console() = default;
    virtual void write(std::string_view cp437) = 0;
};

// The host's answer to the BIOS keyboard wait: returns once a key was pressed.
class KeyWait {
public:
    virtual ~KeyWait() = default;
    virtual std::uint16_t waitForKey() = 0;
};

// The BIOS's keyboard handler as far as its key wait needs it: turns the bytes the keyboard
// sends (scan code set 1) into key codes, scan code high and character low, as interrupt 0x16
// function 0x00 returns them. Releases, and presses of Shift, Ctrl, Alt and the lock keys
// alone, give none: they only change how the next key reads.
class BiosKeyboard {
public:
    std::optional<std::uint16_t> receive(std::uint8_t byte);

private:
    bool extended_ = false;   // the byte before was 0xE0
    int pauseBytesLeft_ = 0;  // Pause sends 0xE1 and two more bytes, twice
    bool leftShift_ = false, rightShift_ = false, ctrl_ = false, alt_ = false, capsLock_ = false;
};

// BIOS interrupt 0x10 (video) and 0x16 (keyboard).
class Bios {
public:
    Bios(Vga& vga, KeyWait* keyWait) : vga_(vga), keyWait_(keyWait) {}
    void setVideoMode(std::uint8_t mode) { vga_.setMode(mode); }       // AH=00h
    void setPaletteRegister(std::uint8_t index, std::uint8_t value) {  // AX=1000h
        vga_.setAttributePaletteRegister(index, value);
    }
    std::uint16_t waitForKey() { return keyWait_ != nullptr ? keyWait_->waitForKey() : 0; }  // AH=00h
    void setKeyWait(KeyWait* keyWait) { keyWait_ = keyWait; }

private:
    Vga& vga_;
    KeyWait* keyWait_;
};

// DOS interrupt 0x21: console, own path, files, memory blocks, vectors, terminate.
class Dos {
public:
    enum class Seek : std::uint8_t { FromStart = 0, FromCurrent = 1, FromEnd = 2 };

    Dos(InterruptTable& vectors, Console& console, std::string ownPath, std::size_t freeMemory_bytes);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // AH=09h: prints up to, not including, the first '$'.
    void printString(std::span<const std::uint8_t> text);
    void printString(std::string_view text);
    // The full path of our own executable, as the environment block carries it.
    const std::string& ownPath() const { return ownPath_; }
    // AH=4Ah on the program's own block; fails when DOS has less memory than asked.
    bool resizeProgramBlock(std::uint16_t paragraphs);
    // AH=3Dh (read access), 42h, 3Fh, 3Eh. A failed call gives nullopt.
    std::optional<std::uint16_t> open(const std::string& path);
    std::optional<std::uint32_t> seek(std::uint16_t handle, std::int32_t offset, Seek method);
    std::optional<std::uint16_t> read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count);
    bool close(std::uint16_t handle);
    // AH=48h/49h: a block of paragraphs * 16 bytes, or an empty span when memory is short.
    std::span<std::uint8_t> allocate(std::uint32_t paragraphs);
    bool free(std::uint8_t* block);
    // AH=35h / 25h.
    InterruptHandler* getVector(std::uint8_t n) const { return vectors_.vector(n); }
    void setVector(std::uint8_t n, InterruptHandler* h) { vectors_.setVector(n, h); }
    // AH=4Ch.
    void terminate(std::uint8_t exitCode) { exitCode_ = exitCode; }
    std::optional<std::uint8_t> exitCode() const { return exitCode_; }

    std::size_t freeMemory_bytes() const { return freeMemory_bytes_; }
    std::size_t blocksInUse() const { return blocks_.size(); }
    std::size_t openFiles() const { return files_.size(); }

private:
    InterruptTable& vectors_;
    Console& console_;
    std::string ownPath_;
    std::size_t freeMemory_bytes_;
    std::map<std::uint8_t*, std::unique_ptr<std::uint8_t[]>> blocks_;
    std::map<std::uint8_t*, std::size_t> blockSizes_;
    std::map<std::uint16_t, std::FILE*> files_;
    std::uint16_t nextHandle_ = 5;  // 0..4 are the standard devices
    std::optional<std::uint8_t> exitCode_;
};

// The mouse driver behind interrupt 0x33: the program reads and sets the position and
// limits its range; the host moves the mouse and presses its buttons.
class MouseDriver final : public InterruptHandler {
public:
    struct Status {
        std::uint16_t buttons;
        std::uint16_t column;
        std::uint16_t row;
    };
    // Told when the program sets the position, so a window can move the host pointer too.
    class PositionListener {
    public:
        virtual ~PositionListener() = default;
        virtual void positionSet(int column, int row) = 0;
    };

    void interrupt() override {}
    Status readStatus() {
        ++statusReads_;
        return {buttons_, static_cast<std::uint16_t>(x_), static_cast<std::uint16_t>(y_)};
    }                                               // AX=3
    void setPosition(int column, int row);          // AX=4
    void setColumnRange(int minimum, int maximum);  // AX=7
    void setRowRange(int minimum, int maximum);     // AX=8

    // Hardware side.
    void moveTo(int column, int row);
    void moveBy(int dx, int dy) { moveTo(x_ + dx, y_ + dy); }
    void setButton(int bit, bool down);
    // Wheel, as mouse drivers with a wheel extend function 3: the notches turned since the
    // last read, positive towards the user; reading clears the count.
    int takeWheelMotion() { return std::exchange(wheel_, 0); }
    void turnWheel(int notches) { wheel_ += notches; }
    void setPositionListener(PositionListener* l) { listener_ = l; }
    int column() const { return x_; }
    int row() const { return y_; }
    // Status reads so far: a host holds the next button edge until the program has looked.
    std::uint32_t statusReads() const { return statusReads_; }

private:
    int clampX(int x) const { return x < minX_ ? minX_ : (x > maxX_ ? maxX_ : x); }
    int clampY(int y) const { return y < minY_ ? minY_ : (y > maxY_ ? maxY_ : y); }
    int x_ = 320, y_ = 100;
    int minX_ = 0, maxX_ = 639, minY_ = 0, maxY_ = 199;
    std::uint16_t buttons_ = 0;
    int wheel_ = 0;
    std::uint32_t statusReads_ = 0;
    PositionListener* listener_ = nullptr;
};

}  // namespace meghivo::machine
