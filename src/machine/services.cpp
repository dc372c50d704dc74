#include "machine/services.h"

#include <algorithm>

namespace meghivo::machine {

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
