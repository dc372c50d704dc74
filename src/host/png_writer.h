// PNG capture of the screen as a monitor shows it.
#pragma once

#include <cstdint>
#include <string>

#include "machine/vga.h"

namespace meghivo::host {

// Writes width x height 0x00RRGGBB pixels as an 8-bit RGB PNG, whole or not at all (see
// OutputFile). Returns false on failure, with "cannot write '<path>': <reason>" in error.
bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height,
              std::string* error = nullptr);
// The 640x200 screen through the attribute palette and the DAC.
bool writeScreenPng(const std::string& path, const machine::Vga& vga, std::string* error = nullptr);

}  // namespace meghivo::host
