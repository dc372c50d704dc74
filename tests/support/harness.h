// A whole machine with the invitation on it, in virtual time, for tests that drive passes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/frame_clock.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "shell/invitation.h"

namespace meghivo::testing {

class RecordingConsole final : public machine::Console {
public:
    // Appends every write, so text holds the whole run's output in order.
    void write(std::string_view cp437) override { text.append(cp437); }
    std::string text;
};

class CountingKeyWait final : public machine::KeyWait {
public:
    // Returns at once with a fixed key, so a run never blocks waiting for input.
    std::uint16_t waitForKey() override {
        ++waits;
        return 0x1C0D;
    }
    int waits = 0;
};

struct Harness final : shell::PassMonitor {
    // The constructor gets console and keyWait before they are listed as members. C++ builds
    // members in declaration order, so the member order below has to stay as it is.
    explicit Harness(machine::MachineConfig config = quietConfig(), shell::InvitationOptions options = {},
                     machine::AudioSink* sink = nullptr)
        : machine(config, console, &keyWait), timeline(machine.pit, machine.vectors, machine.gf1.get()),
          clock(timeline, sink) {
        machine.vga.setFrameClock(&clock);
        // Registering the harness as the monitor lets the invitation call passBegins and passEnds
        // around each pass.
        options.monitor = this;
        invitation = std::make_unique<shell::Invitation>(machine, std::move(options));
    }

    // No card and the real executable's path: the screen and shell alone.
    static machine::MachineConfig quietConfig() {
        machine::MachineConfig c;
        c.cardPort.reset();
        return c;
    }

    bool passBegins(std::uint32_t pass) override {
        // The run is capped at maxPasses; beforePass can inject input just before a pass starts.
        if (pass >= maxPasses) return false;
        if (beforePass) beforePass(pass);
        return true;
    }
    void passEnds(std::uint32_t pass) override {
        // Passes are numbered from 0, so storing pass + 1 counts the passes that finished.
        passesRun = pass + 1;
        if (afterPass) afterPass(pass);
    }

    int run() { return invitation->run(); }

    RecordingConsole console;
    CountingKeyWait keyWait;
    machine::Machine machine;
    // The timeline is built from machine's pit, vectors and gf1, so it must come after machine.
    machine::AudioTimeline timeline;
    // The clock wraps the timeline and the optional sink, and it is what the VGA is given as its
    // frame clock.
    host::VirtualFrameClock clock;
    std::unique_ptr<shell::Invitation> invitation;
    std::function<void(std::uint32_t)> beforePass;
    std::function<void(std::uint32_t)> afterPass;
    std::uint32_t passesRun = 0;
    std::uint32_t maxPasses = 2000;
};

}  // namespace meghivo::testing
