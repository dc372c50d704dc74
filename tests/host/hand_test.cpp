// The hand as both front ends give it to the machine: drag travel, wheel notches, the key
// wait's rule and presses held until the program has seen them.
#include "host/hand.h"

#include <gtest/gtest.h>

#include <vector>

namespace meghivo::host {
namespace {

// The expected totals fit one row for every two-hundredth of the picture height. At 720 high a row
// is 3.6 pixels, so 72 single pixels make 20 rows, while 3 pixels make 0.83 of a row and scroll
// nothing.
TEST(DragRows, ManySmallMovesScrollTheTravelOfOneBigOne) {
    const struct {
        const char* name;
        std::vector<double> moves;
        double pictureHeight;
        int rows;
    } cases[] = {
        {"72 one-pixel steps down, 720 high", std::vector<double>(72, 1), 720, 20},
        {"72 one-pixel steps up", std::vector<double>(72, -1), 720, -20},
        {"24 three-pixel steps down", std::vector<double>(24, 3), 720, 20},
        {"24 three-pixel steps up", std::vector<double>(24, -3), 720, -20},
        {"200 half CSS pixels on a 500 pixel picture", std::vector<double>(200, 0.5), 500, 40},
        {"one pixel at 200 high is a row", {1, 1, 1}, 200, 3},
        {"short of a row", {1, 1, 1}, 720, 0},
        {"there and back", {3, -3, 3, -3, 3, -3}, 720, 0},
        {"a picture of no height", {50}, 0, 0},
    };
    // Each case gets a fresh DragRows, so no fraction left over from one case reaches the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DragRows drag;
        int rows = 0;
        // Each call returns whole rows and keeps the rest. So 24 steps of 3 pixels add up to the
        // same 72 pixels and 20 rows, and steps that cancel end at zero.
        for (const double m : c.moves) rows += drag.rows(m, c.pictureHeight);
        EXPECT_EQ(rows, c.rows);
    }
}

// After the first call, 0.83 of a row is held. Reset drops it, so 1 pixel gives 0.28 of a row and
// the next 3 reach 4 pixels, which is 1.11 rows: one row.
TEST(DragRows, ANewDragStartsWithoutTheLastOnesFraction) {
    DragRows drag;
    EXPECT_EQ(drag.rows(3, 720), 0);  // 0.83 of a row
    drag.reset();
    EXPECT_EQ(drag.rows(1, 720), 0);
    EXPECT_EQ(drag.rows(3, 720), 1);
}

// By these cases, a line is a notch and 100 pixels are a notch. Two steps of 100 give 2, and ten
// steps of 12 give 120 pixels, which is one notch.
TEST(WheelNotches, LinesAndPixelsAddUpToNotches) {
    const struct {
        const char* name;
        std::vector<double> lines, pixels;
        int notches;
    } cases[] = {
        {"a line a notch", {1, 1, 1}, {}, 3},
        {"up", {-1}, {}, -1},
        {"half lines add up", {0.5, 0.5}, {}, 1},
        {"a mouse wheel in pixels", {}, {100, 100}, 2},
        {"a touchpad's small moves", {}, std::vector<double>(10, 12), 1},
        {"turned back, the fraction goes", {}, {60, -60, 60}, 0},
        {"less than a notch", {}, {99}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WheelNotches wheel;
        int notches = 0;
        for (const double l : c.lines) notches += wheel.lines(l);
        for (const double p : c.pixels) notches += wheel.pixels(p);
        EXPECT_EQ(notches, c.notches);
    }
}

// The rule keeps modifier state between calls. Shift, Ctrl and Alt, pressed or released, return no
// code, and with Ctrl pressed again, Enter returns 0x1C0A instead of 0x1C0D.
TEST(KeyWaitRule, AKeyWithAKeyCodeOrATapEndsIt) {
    KeyWaitRule rule;
    for (const std::uint8_t byte : {0x2A, 0x1D, 0x38, 0xB8, 0x9D, 0xAA})
        EXPECT_FALSE(rule.keyboardSends(byte));
    EXPECT_EQ(rule.keyboardSends(0x1D), std::nullopt);
    EXPECT_EQ(rule.keyboardSends(0x1C), 0x1C0A) << "Ctrl+Enter";
    // Only a button call with both flags true ends the wait, and it gives Enter's code.
    EXPECT_EQ(KeyWaitRule::button(true, false), std::nullopt) << "a mouse click";
    EXPECT_EQ(KeyWaitRule::button(false, true), std::nullopt) << "a finger lifted";
    EXPECT_EQ(KeyWaitRule::button(true, true), 0x1C0D) << "a tap";
}

// Discards whatever the machine writes to its console.
class NoConsole final : public machine::Console {
public:
    void write(std::string_view) override {}
};

// Each test builds its own machine and queue. port() reads the keyboard data port through the bus.
class PressQueueTest : public ::testing::Test {
protected:
    // The program's poll of the keyboard port, as its frame loop makes it.
    std::uint8_t port() { return m.bus.in8(machine::KeyboardController::kData); }
    NoConsole console;
    machine::Machine m{machine::MachineConfig{}, console};
    PressQueue presses;
};

// Press and release are both queued before any delivery. The status read is the program's look:
// deliveries before it keep the button down, and the next delivery releases it and empties the
// queue.
TEST_F(PressQueueTest, AClickShorterThanAPollIsSeenOnceThenReleased) {
    presses.button(0, true);
    presses.button(0, false);
    presses.deliver(m, 0);
    presses.deliver(m, 0.01);
    EXPECT_EQ(m.mouse.readStatus().buttons, 1) << "held down until the program looked";
    presses.deliver(m, 0.02);
    EXPECT_EQ(m.mouse.readStatus().buttons, 0);
    EXPECT_TRUE(presses.empty());
}

TEST_F(PressQueueTest, KeyBytesComeOnePollEachInOrder) {
    // Esc tapped, then the grey cursor down tapped, all between two polls.
    for (const std::uint8_t b : {0x01, 0x81, 0xE0, 0x50, 0xE0, 0xD0}) presses.key(b);
    std::vector<int> seen;
    // Each poll delivers, then reads the port. The 0xE0 prefixes are never among the values read,
    // and the loop stops once the queue is empty.
    for (int poll = 0; poll < 6 && !presses.empty(); ++poll) {
        presses.deliver(m, poll * 0.014);
        seen.push_back(port());
    }
    EXPECT_EQ(seen, (std::vector<int>{0x01, 0x81, 0x50, 0xD0}));
}

// Nothing reads the mouse, and the keyboard is read only once, yet a delivery kMaxHold_s later
// releases the button and brings the next key byte.
TEST_F(PressQueueTest, ADeviceNobodyReadsHoldsItsEdgesOnlyAWhile) {
    presses.button(0, true);
    presses.button(0, false);
    presses.key(0x01);
    presses.key(0x81);
    presses.deliver(m, 0);
    EXPECT_EQ(m.keyboard.readByte(machine::KeyboardController::kData), 0x01);
    presses.deliver(m, PressQueue::kMaxHold_s);
    EXPECT_EQ(m.mouse.readStatus().buttons, 0);
    EXPECT_EQ(port(), 0x81);
    // The queue is offered 1000 bytes, yet kMaxWaiting+1 polls empty it.
    for (int i = 0; i < 1000; ++i) presses.key(0x1E);
    for (int poll = 0; poll <= static_cast<int>(PressQueue::kMaxWaiting) && !presses.empty(); ++poll) {
        port();
        presses.deliver(m, 1);
    }
    EXPECT_TRUE(presses.empty()) << "at most kMaxWaiting bytes wait";
}

}  // namespace
}  // namespace meghivo::host
