// PNG capture of the screen as a monitor shows it.
#pragma once

#include <cstdint>
#include <string>

#include "machine/vga.h"

namespace meghivo::host {

// Writes width x height 0x00RRGGBB pixels as an 8-bit RGB PNG. Returns false on failure.
bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height);
// The 640x200 screen through the attribute palette and the DAC.
bool writeScreenPng(const std::string& path, const machine::Vga& vga);

}  // namespace meghivo::host
