#include "machine/services.h"

#include <algorithm>
#include <array>
#include <utility>

namespace meghivo::machine {

namespace {

// Characters of the make codes 0x00..0x39 without and with Shift; 0 where the key has none.
constexpr std::array<char, 0x3A> kPlain{
    0,    27,  '1', '2',  '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,   9,   'q', 'w', 'e', 'r',
    't',  'y', 'u', 'i',  'o', 'p', '[', ']', 13,  0,   'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ';',
    '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,   ' '};
constexpr std::array<char, 0x3A> kShifted{
    0,   27,  '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 8,   0,   'Q', 'W', 'E', 'R',
    'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 13,  0,   'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', ':',
    '"', '~', 0,   '|', 'Z', 'X', 'C', 'V', 'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};

enum Make : std::uint8_t {
    kCtrl = 0x1D,
    kLeftShift = 0x2A,
    kRightShift = 0x36,
    kAlt = 0x38,
    kCapsLock = 0x3A,
    kF1 = 0x3B,
    kF10 = 0x44,
    kNumLock = 0x45,
    kScrollLock = 0x46,
    kKeypadFirst = 0x47,  // Home, or 7 with Num Lock
    kKeypadLast = 0x53,   // Del, or . with Num Lock
    kKeypadMinus = 0x4A,
    kKeypadPlus = 0x4E,
    kExtraBackslash = 0x56,  // the 102nd key
    kEnter = 0x1C,
    kSlash = 0x35,
};
constexpr std::uint8_t kExtendedPrefix = 0xE0;
constexpr std::uint8_t kPausePrefix = 0xE1;
constexpr std::uint8_t kBreakBit = 0x80;

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// F1's code with Shift, Ctrl and Alt; F2..F10 follow on.
constexpr int kShiftF1 = 0x54, kCtrlF1 = 0x5E, kAltF1 = 0x68;
// The digit row: Alt+1..Alt+0 give 0x7800..0x8100, Alt+- and Alt+= the next two.
constexpr std::uint8_t kDigit1 = 0x02, kDigit0 = 0x0B, kMinus = 0x0C, kEquals = 0x0D, kSpace = 0x39;
constexpr int kAltDigit1 = 0x78;
constexpr std::uint8_t kKeypadStar = 0x37;

// The keys other than letters that give a character with Ctrl, and which: the control
// character of their ASCII neighbour (Ctrl+[ is ESC, Ctrl+Enter LF). Ctrl+* is Ctrl+PrtSc.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 11> kCtrlCharacters{{
    {0x01, 0x1B},  // Esc
    {0x03, 0x00},  // 2: NUL
    {0x07, 0x1E},  // 6
    {0x0C, 0x1F},  // -
    {0x0E, 0x7F},  // Backspace
    {0x1A, 0x1B},  // [
    {0x1B, 0x1D},  // ]
    {0x1C, 0x0A},  // Enter
    {0x2B, 0x1C},  // backslash
    {0x39, 0x20},  // Space
    {kKeypadStar, 0x00},
}};

// Ctrl with the cursor block: the six keys the 84-key keyboard's BIOS gave a code.
std::optional<std::uint16_t> ctrlCursor(std::uint8_t make) {
    switch (make) {
    case 0x47: return 0x7700;  // Home
    case 0x49: return 0x8400;  // PgUp
    case 0x4B: return 0x7300;  // Left
    case 0x4D: return 0x7400;  // Right
    case 0x4F: return 0x7500;  // End
    case 0x51: return 0x7600;  // PgDn
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint16_t> BiosKeyboard::receive(std::uint8_t byte) {
    if (pauseBytesLeft_ > 0) {
        --pauseBytesLeft_;
        return std::nullopt;
    }
    if (byte == kPausePrefix) {
        pauseBytesLeft_ = 2;
        return std::nullopt;
    }
    if (byte == kExtendedPrefix) {
        extended_ = true;
        return std::nullopt;
    }
    const bool extended = std::exchange(extended_, false);
    const bool down = (byte & kBreakBit) == 0;
    const auto make = static_cast<std::uint8_t>(byte & ~kBreakBit);
    switch (make) {
    case kCtrl: ctrl_ = down; return std::nullopt;
    case kAlt: alt_ = down; return std::nullopt;
    // The grey keys' 0xE0 0x2A and 0xE0 0xAA are the keyboard's fake shifts, not a Shift key.
    case kLeftShift:
        if (!extended) leftShift_ = down;
        return std::nullopt;
    case kRightShift:
        if (!extended) rightShift_ = down;
        return std::nullopt;
    case kCapsLock:
        if (down) capsLock_ = !capsLock_;
        return std::nullopt;
    case kNumLock:
    case kScrollLock: return std::nullopt;
    default: break;
    }
    if (!down) return std::nullopt;
    const auto code = [make](std::uint8_t character) {
        return static_cast<std::uint16_t>(make << 8 | character);
    };
    // Alt before Ctrl before Shift, as the BIOS looks at them.
    if (extended) {
        // Grey Enter and slash keep their characters; the grey cursor block has none; Print
        // Screen and the Windows keys give no key code. With Alt, and Ctrl on most grey keys,
        // they give the enhanced keyboard's codes, which this function leaves out.
        if (make == kEnter) {
            if (alt_) return std::nullopt;
            return code(ctrl_ ? 0x0A : 13);
        }
        if (make == kSlash) return alt_ || ctrl_ ? std::nullopt : std::optional(code('/'));
        if (make >= kKeypadFirst && make <= kKeypadLast && make != kKeypadMinus && make != kKeypadPlus) {
            if (alt_) return std::nullopt;
            if (ctrl_) return ctrlCursor(make);
            return code(0);
        }
        return std::nullopt;
    }
    if (make >= kF1 && make <= kF10) {
        const int shift = alt_ ? kAltF1 : ctrl_ ? kCtrlF1 : leftShift_ || rightShift_ ? kShiftF1 : kF1;
        return static_cast<std::uint16_t>((shift + make - kF1) << 8);
    }
    if (make >= kKeypadFirst && make <= kKeypadLast) {
        // Alt with the keypad composes a character from its digits: nothing until Alt is let go.
        if (alt_) return std::nullopt;
        if (ctrl_) return ctrlCursor(make);
        if (make == kKeypadMinus) return code('-');
        if (make == kKeypadPlus) return code('+');
        return code(0);
    }
    if (make == kExtraBackslash) {
        if (alt_ || ctrl_) return std::nullopt;
        return code(leftShift_ || rightShift_ ? '|' : '\\');
    }
    if (make >= kPlain.size()) return std::nullopt;
    const char plain = kPlain[make];
    if (plain == 0) return std::nullopt;  // F11, F12 and keys the 83-key keyboard lacked
    if (alt_) {
        if (isLetter(plain)) return code(0);
        if (make >= kDigit1 && make <= kDigit0)
            return static_cast<std::uint16_t>((kAltDigit1 + make - kDigit1) << 8);
        if (make == kMinus) return 0x8200;
        if (make == kEquals) return 0x8300;
        if (make == kSpace) return code(' ');
        return std::nullopt;
    }
    if (ctrl_) {
        if (isLetter(plain)) return code(static_cast<std::uint8_t>(plain & 0x1F));
        for (const auto& [key, character] : kCtrlCharacters) {
            if (key == make) return character == 0 && make == kKeypadStar ? 0x7200 : code(character);
        }
        return std::nullopt;
    }
    bool shifted = leftShift_ || rightShift_;
    if (isLetter(plain) && capsLock_) shifted = !shifted;
    return code(static_cast<std::uint8_t>(shifted ? kShifted[make] : plain));
}

Dos::Dos(InterruptTable& vectors, Console& console, std::string ownPath, std::size_t freeMemory_bytes)
    : vectors_(vectors), console_(console), ownPath_(std::move(ownPath)),
      freeMemory_bytes_(freeMemory_bytes) {}

Dos::~Dos() {
    for (auto& [handle, file] : files_) std::fclose(file);
}

void Dos::printString(std::span<const std::uint8_t> text) {
    const auto end = std::find(text.begin(), text.end(), static_cast<std::uint8_t>('$'));
    console_.write(std::string_view(reinterpret_cast<const char*>(text.data()),
                                    static_cast<std::size_t>(end - text.begin())));
}

void Dos::printString(std::string_view text) {
    printString(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool Dos::resizeProgramBlock(std::uint16_t paragraphs) {
    return static_cast<std::size_t>(paragraphs) * 16 <= freeMemory_bytes_;
}

std::optional<std::uint16_t> Dos::open(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    const std::uint16_t handle = nextHandle_++;
    files_[handle] = f;
    return handle;
}

std::optional<std::uint32_t> Dos::seek(std::uint16_t handle, std::int32_t offset, Seek method) {
    const auto it = files_.find(handle);
    if (it == files_.end()) return std::nullopt;
    const int whence = method == Seek::FromStart     ? SEEK_SET
                       : method == Seek::FromCurrent ? SEEK_CUR
                                                     : SEEK_END;
    if (std::fseek(it->second, offset, whence) != 0) return std::nullopt;
    const long pos = std::ftell(it->second);
    if (pos < 0) return std::nullopt;
    return static_cast<std::uint32_t>(pos);
}

std::optional<std::uint16_t> Dos::read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
    const auto it = files_.find(handle);
    if (it == files_.end()) return std::nullopt;
    const std::size_t n = std::fread(buffer, 1, count, it->second);
    if (n < count && std::ferror(it->second) != 0) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

bool Dos::close(std::uint16_t handle) {
    const auto it = files_.find(handle);
    if (it == files_.end()) return false;
    std::fclose(it->second);
    files_.erase(it);
    return true;
}

std::span<std::uint8_t> Dos::allocate(std::uint32_t paragraphs) {
    const std::size_t size = static_cast<std::size_t>(paragraphs) * 16;
    if (size > freeMemory_bytes_) return {};
    auto block = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    std::uint8_t* p = block.get();
    blocks_[p] = std::move(block);
    blockSizes_[p] = size;
    freeMemory_bytes_ -= size;
    return {p, size};
}

bool Dos::free(std::uint8_t* block) {
    const auto it = blocks_.find(block);
    if (it == blocks_.end()) return false;
    freeMemory_bytes_ += blockSizes_[block];
    blockSizes_.erase(block);
    blocks_.erase(it);
    return true;
}

void MouseDriver::setPosition(int column, int row) {
    x_ = clampX(column);
    y_ = clampY(row);
    if (listener_ != nullptr) listener_->positionSet(x_, y_);
}

void MouseDriver::setColumnRange(int minimum, int maximum) {
    minX_ = std::min(minimum, maximum);
    maxX_ = std::max(minimum, maximum);
    x_ = clampX(x_);
}

void MouseDriver::setRowRange(int minimum, int maximum) {
    minY_ = std::min(minimum, maximum);
    maxY_ = std::max(minimum, maximum);
    y_ = clampY(y_);
}

void MouseDriver::moveTo(int column, int row) {
    x_ = clampX(column);
    y_ = clampY(row);
}

void MouseDriver::setButton(int bit, bool down) {
    const auto mask = static_cast<std::uint16_t>(1u << bit);
    buttons_ =
        down ? static_cast<std::uint16_t>(buttons_ | mask) : static_cast<std::uint16_t>(buttons_ & ~mask);
}

}  // namespace meghivo::machine
