/*
 * Runs the invitation on a harness machine and checks what it prints, the video mode it leaves,
 * and how many passes it runs. Two cases end at start-up after printing one line: no mouse driver,
 * and too little memory. Without a card it asks for a key once and then runs its passes with the
 * timer left alone. Further tests check that the keyboard vector is swapped during passes and put
 * back at the end, and that the keyboard handler acknowledges each byte but leaves it on port
 * 0x60.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

namespace meghivo {
namespace {

using testing::Harness;

// Counts accesses to the sound card's port ranges and the probe's delay port.
struct CardPortCounter final : machine::BusObserver {
    void onAccess(const machine::PortAccess& a) override {
        // The ranges are half-open, so 0x270 and 0x370 themselves are not counted.
        if ((a.port >= 0x200 && a.port < 0x270) || (a.port >= 0x300 && a.port < 0x370)) ++accesses;
    }
    int accesses = 0;
};

// The console is compared byte for byte, so the expected text keeps the raw bytes and CRLF line
// ends.
const std::string kFarewell = "\r\n\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF\r\n"
                              "\xB3 Be There ! \xB3\r\n"
                              "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9\r\n";

TEST(StartUp, NoMouseDriverEndsBeforeTheCardAndTheDisplay) {
    machine::MachineConfig c;
    c.mouseDriverInstalled = false;
    Harness h(c);
    CardPortCounter counter;
    h.machine.bus.setObserver(&counter);
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.console.text, "Mouse driver haven't found.\r\n");
    EXPECT_EQ(h.machine.vga.mode(), 3);
    EXPECT_EQ(h.passesRun, 0u);
    // Zero accesses also shows that the card probe did no delay-port writes.
    EXPECT_EQ(counter.accesses, 0);  // the probe never ran
}

TEST(StartUp, TooLittleMemoryEndsBeforeTheMouseTest) {
    machine::MachineConfig c;
    // The amount is one byte short of 0x301E * 16.
    c.freeMemory_bytes = 0x301E * 16 - 1;
    // With no mouse driver, a mouse test that ran would add its own line, and the exact console
    // text would catch it.
    c.mouseDriverInstalled = false;  // would print its own message if it were tested
    Harness h(c);
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.console.text, "Not enough memory !\r\n");
    EXPECT_EQ(h.machine.vga.mode(), 3);
}

TEST(StartUp, NoCardSaysSoWaitsForAKeyAndRunsSilently) {
    Harness h;  // no card
    h.beforePass = [&](std::uint32_t pass) {
        // The byte 0x01 sent before pass 64 is what ends the run.
        if (pass == 64) h.machine.keyboardSends(0x01);
    };
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.keyWait.waits, 1);
    EXPECT_EQ(h.console.text, "Gravis Ultrasound haven't found. No music.\r\nPress a key...\r\n" + kFarewell);
    // Passes 0 through 64 make 65 passes, because passesRun is the last pass index plus one; 80
    // more passes follow the key.
    EXPECT_EQ(h.passesRun, 65u + 80u);
    // The timer was never reprogrammed.
    EXPECT_EQ(h.machine.pit.divisor(), 65536u);
}

TEST(Shutdown, RestoresTheKeyboardVectorAndTextMode) {
    Harness h;
    // The handler is taken before run(), so it is the vector as the machine booted with it.
    machine::InterruptHandler* bios = h.machine.vectors.vector(machine::InterruptTable::kKeyboard);
    h.beforePass = [&](std::uint32_t pass) {
        if (pass == 1) {
            EXPECT_NE(h.machine.vectors.vector(machine::InterruptTable::kKeyboard), bios);
            h.machine.keyboardSends(0x01);
        }
    };
    h.run();
    EXPECT_EQ(h.machine.vectors.vector(machine::InterruptTable::kKeyboard), bios);
    EXPECT_EQ(h.machine.vga.mode(), 3);
    EXPECT_TRUE(h.console.text.ends_with(kFarewell));
}

TEST(KeyboardInterrupt, AcknowledgesAndKeepsTheByteForTheFrameLoop) {
    Harness h;
    h.beforePass = [&](std::uint32_t pass) {
        if (pass == 1) {
            const auto eoi = h.machine.pic.endOfInterruptCount();
            const auto pulses = h.machine.keyboard.acknowledgePulses();
            // The handler runs inside keyboardSends, so both counters can be checked right after
            // the call.
            h.machine.keyboardSends(0x50);
            EXPECT_EQ(h.machine.pic.endOfInterruptCount(), eoi + 1);
            EXPECT_EQ(h.machine.keyboard.acknowledgePulses(), pulses + 1);
            // The handler has acknowledged the byte, but reading port 0x60 still gives it back.
            EXPECT_EQ(h.machine.bus.in8(0x60), 0x50);
            h.machine.keyboardSends(0x01);
        }
    };
    EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace meghivo
