// The emulated PC's chips through the port bus, as the program programs them.
#include <gtest/gtest.h>

#include <vector>

#include "machine/audio_timeline.h"
#include "machine/chips.h"
#include "machine/interrupts.h"
#include "machine/io_bus.h"
#include "machine/vga.h"

namespace {

using namespace meghivo::machine;

// Records every access the bus sees.
class Log final : public BusObserver {
public:
    // Appends one entry per bus-level access, so the port-bus test can check that a 16-bit write
    // shows up once rather than as its two byte halves.
    void onAccess(const PortAccess& access) override { accesses.push_back(access); }
    std::vector<PortAccess> accesses;
};

// Answers each port with its low byte and remembers what was written.
class Echo final : public PortDevice {
public:
    // Returning the port's low byte makes each answer show which port was read: a 16-bit read at
    // 0x307 comes back as 0x0807, low byte from 0x307 and high byte from 0x308.
    std::uint8_t readByte(std::uint16_t port) override { return static_cast<std::uint8_t>(port & 0xFF); }
    void writeByte(std::uint16_t port, std::uint8_t value) override { writes.push_back({port, value}); }
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
};

// Claims overlap: the first device takes 0x300..0x30F, the second then takes 0x308 alone, and
// 0x30F is released. Both devices echo the same byte at 0x308, so only the writes below show which
// one answered there.
TEST(PortBus, DispatchesToTheLatestClaimAndFloatsHighElsewhere) {
    IoBus bus;
    Echo first, second;
    bus.attach(0x300, 0x30F, first);
    bus.attach(0x308, 0x308, second);
    bus.detach(0x30F, 0x30F);
    Log log;
    bus.setObserver(&log);
    struct Case {
        std::uint16_t port;
        std::uint8_t byte;   // what in8 returns
        std::uint16_t word;  // what in16 returns
    };
    // A word read at 0x30F also touches 0x310, which nobody claims, so both halves float and give
    // 0xFFFF; at 0x300 the two bytes 0x00 and 0x01 give 0x0100.
    for (const Case c : {Case{0x300, 0x00, 0x0100}, Case{0x308, 0x08, 0x0908}, Case{0x307, 0x07, 0x0807},
                         Case{0x30F, 0xFF, 0xFFFF}, Case{0x3FF, 0xFF, 0xFFFF}}) {
        SCOPED_TRACE(testing::Message() << std::hex << "port " << c.port);
        EXPECT_EQ(bus.in8(c.port), c.byte);
        EXPECT_EQ(bus.in16(c.port), c.word);
    }
    // A word write is two byte writes, low byte first; the observer sees the one access.
    log.accesses.clear();
    // 0xBEEF goes out as 0xEF to 0x302, then 0xBE to 0x303, both landing in the first device since
    // 0x303 is still its own.
    bus.out16(0x302, 0xBEEF);
    bus.out8(0x308, 0x42);
    bus.out8(0x30F, 0x13);  // nobody there: dropped
    EXPECT_EQ(first.writes,
              (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x302, 0xEF}, {0x303, 0xBE}}));
    EXPECT_EQ(second.writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x308, 0x42}}));
    // The write to 0x30F is logged although no device took it, so the observer sees every access
    // whether or not a claim exists.
    EXPECT_EQ(log.accesses, (std::vector<PortAccess>{{Direction::Out, 16, 0x302, 0xBEEF},
                                                     {Direction::Out, 8, 0x308, 0x42},
                                                     {Direction::Out, 8, 0x30F, 0x13}}));
}

// Only the low four bits of the map mask name planes, so 0xF4 acts as 0x04, and reading the
// sequencer data port back returns that masked value. A byte written to memory lands in each
// enabled plane; the others read back as zero.
TEST(Vga, MapMaskChoosesThePlanesWrittenAndReadMapThePlaneRead) {
    struct Case {
        std::uint8_t mapMask;  // as written to the sequencer
        std::uint8_t planes;   // planes that take the byte
    };
    for (const Case c :
         {Case{0x0F, 0x0F}, Case{0x01, 0x01}, Case{0x0A, 0x0A}, Case{0xF4, 0x04}, Case{0x00, 0x00}}) {
        SCOPED_TRACE(testing::Message() << "map mask " << int(c.mapMask));
        IoBus bus;
        Vga vga;
        vga.attach(bus);
        bus.out8(Vga::kSequencerIndex, Vga::kSequencerMapMask);
        bus.out8(Vga::kSequencerData, c.mapMask);
        EXPECT_EQ(bus.in8(Vga::kSequencerData), c.planes);
        vga.writeMemory(0x1234, 0x5A);
        for (std::uint8_t p = 0; p < 4; ++p) {
            // Read map 4..7 wraps to 0..3: only the low two bits select.
            bus.out8(Vga::kGraphicsIndex, Vga::kGraphicsReadMap);
            bus.out8(Vga::kGraphicsData, static_cast<std::uint8_t>(p | 4));
            EXPECT_EQ(bus.in8(Vga::kGraphicsData), p);
            EXPECT_EQ(vga.readMemory(0x1234), (c.planes >> p) & 1 ? 0x5A : 0x00) << "plane " << int(p);
        }
    }
}

TEST(Vga, DacIndexAdvancesAfterEveryThirdComponent) {
    IoBus bus;
    Vga vga;
    vga.attach(bus);
    bus.out8(Vga::kDacWriteIndex, 254);
    // Components keep their low six bits; entry 255 is followed by entry 0.
    for (const std::uint8_t v : {1, 2, 3, 0x44, 0x45, 0xFF, 7, 8, 9, 10}) bus.out8(Vga::kDacData, v);
    struct Case {
        int entry;
        std::array<std::uint8_t, 3> rgb;
    };
    // From entry 254 the ten components fill 254 with 1, 2, 3, then 255 with 0x04, 0x05, 0x3F,
    // wrap to entry 0 for 7, 8, 9, and leave entry 1 with only its red set to 10.
    for (const Case c :
         {Case{254, {1, 2, 3}}, Case{255, {0x04, 0x05, 0x3F}}, Case{0, {7, 8, 9}}, Case{1, {10, 0, 0}}}) {
        SCOPED_TRACE(testing::Message() << "entry " << c.entry);
        EXPECT_EQ(vga.dacEntry(c.entry), c.rgb);
    }
    // A new index starts a new triple even after a partial one, as entry 1 was left.
    bus.out8(Vga::kDacWriteIndex, 1);
    // Writing the index again resets the component count, so 11 replaces entry 1's red instead of
    // filling its green.
    bus.out8(Vga::kDacData, 11);
    EXPECT_EQ(vga.dacEntry(1), (std::array<std::uint8_t, 3>{11, 0, 0}));
}

// Traces one colour through every stage: plane bits give pixel index 3, attribute register 3 maps
// it to DAC entry 0x2A, and that entry's 63, 0, 63 widens to 0xFF00FF. toIndices reports the plane
// index, not the attribute value.
TEST(Vga, AttributePaletteMapsPixelsToDacEntriesAndModeSetRestoresIt) {
    IoBus bus;
    Vga vga;
    vga.attach(bus);
    bus.out8(Vga::kDacWriteIndex, 0x2A);
    for (const std::uint8_t v : {63, 0, 63}) bus.out8(Vga::kDacData, v);
    vga.setAttributePaletteRegister(3, 0xEA);  // six bits kept: 0x2A
    EXPECT_EQ(vga.attribute(3), 0x2A);
    // Bit 7 of byte 0 is pixel 0; pixel 0 reading 15 shows that a fresh Vga writes all four planes
    // before any map mask is set.
    vga.writeMemory(0, 0x80);  // leftmost pixel: colour 15 on all planes
    bus.out8(Vga::kSequencerIndex, Vga::kSequencerMapMask);
    bus.out8(Vga::kSequencerData, 0x03);
    // Mask 0x03 writes planes 0 and 1 only, so bit 7 of byte 1, pixel 8, gets colour 3, while
    // pixel 7 stays 0.
    vga.writeMemory(1, 0x80);  // pixel 8: colour 3
    EXPECT_EQ(vga.pixelIndex(0, 0), 15);
    EXPECT_EQ(vga.pixelIndex(8, 0), 3);
    std::vector<std::uint32_t> rgb(Vga::kWidth * Vga::kHeight);
    vga.toRgb(rgb.data());
    EXPECT_EQ(rgb[8], 0xFF00FFu);
    EXPECT_EQ(vga.colours()[3], 0xFF00FFu);
    std::vector<std::uint8_t> indices(Vga::kWidth * Vga::kHeight);
    vga.toIndices(indices.data());
    EXPECT_EQ(indices[0], 15);
    EXPECT_EQ(indices[7], 0);
    EXPECT_EQ(indices[8], 3);
    vga.setMode(Vga::kMode640x200x16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(vga.attribute(i), i) << "register " << i;
    EXPECT_EQ(vga.pixelIndex(0, 0), 0) << "a mode set clears video memory";
}

TEST(Vga, InputStatusShowsTheRetraceTheFrameClockReports) {
    class Toggle final : public FrameClock {
    public:
        // Each query flips the answer, so successive status reads alternate; the first read after
        // the clock is set sees retrace, with both the retrace and display-disabled bits.
        bool inVerticalRetrace() override { return retrace = !retrace; }
        bool retrace = false;
    } clock;
    IoBus bus;
    Vga vga;
    vga.attach(bus);
    EXPECT_EQ(bus.in8(Vga::kInputStatus1), 0) << "no clock: never in retrace";
    vga.setFrameClock(&clock);
    EXPECT_EQ(bus.in8(Vga::kInputStatus1), Vga::kStatusVerticalRetrace | Vga::kStatusDisplayDisabled);
    EXPECT_EQ(bus.in8(Vga::kInputStatus1), 0);
}

// Control word 0x36 selects channel 0, low byte then high byte, mode 3; 0x34 is the same in mode
// 2. Bits 7..6 of 0xB6 pick channel 2, so channel 0's control word stays 0x36 while bytes written
// to its data port still set the divisor.
TEST(IntervalTimer, ModeAndDivisorSetTheInterruptRate) {
    struct Case {
        std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
        std::uint32_t divisor;
        std::uint8_t control;
    };
    const std::uint16_t mode = IntervalTimer::kMode, ch0 = IntervalTimer::kChannel0;
    const std::vector<Case> cases{
        {{}, 65536, IntervalTimer::kChannel0SquareWave},          // the BIOS's 18.2 Hz
        {{{mode, 0x36}, {ch0, 0xA9}, {ch0, 0x04}}, 1193, 0x36},   // the player's 1000 Hz
        {{{mode, 0x36}, {ch0, 0x00}, {ch0, 0x00}}, 65536, 0x36},  // 0 means 65536
        {{{mode, 0x36}, {ch0, 0x34}, {mode, 0x34}, {ch0, 0x10}, {ch0, 0x00}},
         16,
         0x34},                                                // a mode word restarts the pair
        {{{mode, 0xB6}, {ch0, 0x10}, {ch0, 0x00}}, 16, 0x36},  // channel 2's mode leaves channel 0 alone
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        IoBus bus;
        IntervalTimer pit;
        pit.attach(bus);
        // Writes go through the bus in order; each pair of data bytes forms the divisor low byte
        // first, so 0xA9 then 0x04 gives 1193.
        for (const auto& [port, value] : cases[i].writes) bus.out8(port, value);
        EXPECT_EQ(pit.divisor(), cases[i].divisor);
        EXPECT_EQ(pit.controlWord(), cases[i].control);
    }
}

// Ten seconds of input-clock ticks must raise one timer interrupt per divisor period, counted with
// integer division: 4096 gives 10 × kInputClock_hz / 4096 calls, and a written 0 is read back from
// pit.divisor() as 65536. The timeline's own tally must equal the handler's.
TEST(IntervalTimer, TicksOneInterruptPerDivisorOfTheInputClock) {
    class Count final : public InterruptHandler {
    public:
        void interrupt() override { ++calls; }
        std::uint64_t calls = 0;
    };
    for (const std::uint16_t divisor : {std::uint16_t{1193}, std::uint16_t{0x1000}, std::uint16_t{0}}) {
        SCOPED_TRACE(testing::Message() << "divisor " << divisor);
        IoBus bus;
        IntervalTimer pit;
        pit.attach(bus);
        InterruptTable vectors;
        Count count;
        vectors.setVector(InterruptTable::kTimer, &count);
        bus.out8(IntervalTimer::kMode, IntervalTimer::kChannel0SquareWave);
        bus.out8(IntervalTimer::kChannel0, static_cast<std::uint8_t>(divisor & 0xFF));
        bus.out8(IntervalTimer::kChannel0, static_cast<std::uint8_t>(divisor >> 8));
        AudioTimeline timeline(pit, vectors, nullptr);
        timeline.advanceTo(10ull * IntervalTimer::kInputClock_hz, nullptr);  // ten seconds
        EXPECT_EQ(count.calls, 10ull * IntervalTimer::kInputClock_hz / pit.divisor());
        EXPECT_EQ(timeline.interruptCount(), count.calls);
    }
}

// 0x20 on the command port is the 8259's non-specific end-of-interrupt and the only write counted;
// 0x60 is a specific one and 0x0B selects a status read. The same 0x20 on the next port is not
// counted, so the port matters too.
TEST(InterruptController, CountsOnlyNonSpecificEndOfInterrupt) {
    struct Case {
        std::uint16_t port;
        std::uint8_t value;
        std::uint32_t counted;
    };
    // 0x60 | n is a specific EOI; port 0x21 is the mask register, which the program leaves alone.
    for (const Case c :
         {Case{InterruptController::kCommand, InterruptController::kEndOfInterrupt, 1},
          Case{InterruptController::kCommand, 0x60, 0}, Case{InterruptController::kCommand, 0x0B, 0},
          Case{InterruptController::kCommand + 1, 0x20, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << "port " << c.port << " value " << int(c.value));
        IoBus bus;
        InterruptController pic;
        pic.attach(bus);
        bus.out8(c.port, c.value);
        EXPECT_EQ(pic.endOfInterruptCount(), c.counted);
    }
}

// An unset vector holds a stub whose first code byte is IRET, so raising the timer interrupt with
// no handler does nothing. Once a flag is set, disable and enable reach it in call order.
TEST(InterruptTable, EmptyVectorsAreIretStubsAndTheFlagGuardsChanges) {
    class Flag final : public InterruptFlag {
    public:
        void disable() override { events += 'd'; }
        void enable() override { events += 'e'; }
        std::string events;
    } flag;
    InterruptTable vectors;
    EXPECT_EQ(vectors.vector(InterruptTable::kMouse)->firstCodeByte(), InterruptHandler::kIretOpcode);
    vectors.raise(InterruptTable::kTimer);  // an IRET stub: nothing happens
    vectors.setInterruptFlag(&flag);
    vectors.disableInterrupts();
    vectors.enableInterrupts();
    EXPECT_EQ(flag.events, "de");
}

}  // namespace
