// The DOS console on the host terminal: code page 437 bytes out as UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "machine/services.h"

namespace meghivo::host {

// UTF-8 for one code page 437 byte; control bytes other than LF pass through as themselves.
std::string_view cp437ToUtf8(unsigned char c);
std::string cp437ToUtf8(std::string_view text);

// Text as a terminal line may show it: control characters as \xNN (\n, \t and \e by name),
// so a file name or a script line cannot move the cursor or retitle the terminal.
std::string printable(std::string_view text);

class TerminalConsole final : public machine::Console {
public:
    // A null `out` keeps the text without showing it.
    explicit TerminalConsole(std::FILE* out) : out_(out) {}
    // CR LF becomes the host's line end; everything is also kept for a window's text screen.
    void write(std::string_view cp437) override;
    const std::string& transcript() const { return transcript_; }

private:
    std::FILE* out_;
    std::string transcript_;
};

}  // namespace meghivo::host
