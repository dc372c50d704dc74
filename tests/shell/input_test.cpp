/*
 * Checks how the shell turns mouse and keyboard input into page choices, scrolling, drags and exit
 * requests. A table test probes gadgetAt at the corners of each bar region. The InputRun fixture
 * queues actions keyed by pass number, and the Harness's beforePass hook fires the matching ones
 * before each pass, so a check placed at pass n sees what the earlier passes left. The last test
 * renders the screen after a wandering pointer and after a direct move, and expects identical
 * pixels.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

namespace meghivo {
namespace {

using testing::Harness;

// Each case sits on a region corner: columns 0–253, 254–467 and 468 on split the bar, and rows
// 165–182 and 183 on split it into halves, giving topics 0, 2, 4 above and 1, 3 and the language
// switch below.
TEST(Gadgets, BoundariesSplitAsTheBarIsDrawn) {
    struct Case {
        std::uint16_t x, y;
        bool language;
        std::uint16_t topic;
    };
    const Case cases[] = {
        {0, 165, false, 0},   {253, 182, false, 0}, {254, 165, false, 2}, {467, 182, false, 2},
        {468, 165, false, 4}, {624, 182, false, 4}, {0, 183, false, 1},   {253, 200, false, 1},
        {254, 183, false, 3}, {467, 199, false, 3}, {468, 183, true, 0},  {624, 200, true, 0},
    };
    for (const auto& c : cases) {
        const auto g = shell::gadgetAt(c.x, c.y);
        EXPECT_EQ(g.languageSwitch, c.language) << c.x << "," << c.y;
        // The topic is compared only for topic gadgets; the language switch's topic value is not
        // part of the expectation.
        if (!c.language) {
            EXPECT_EQ(g.topic, c.topic) << c.x << "," << c.y;
        }
    }
}

// Drives the mouse by scripted passes; checks the state after each pass.
struct InputRun : ::testing::Test {
    Harness h;
    shell::InvitationView inv() const { return h.invitation->view(); }
    // Actions for the same pass run in the order they were added, and all must be queued before
    // runTo, since the hook walks the vector at every pass.
    void at(std::uint32_t pass, std::function<void()> action) {
        actions.emplace_back(pass, std::move(action));
    }
    // maxPasses caps the run, so runTo(11) runs passes 0 through 10 and the action at pass 10 is
    // the last check.
    void runTo(std::uint32_t passes) {
        h.maxPasses = passes;
        h.beforePass = [this](std::uint32_t pass) {
            for (auto& [p, a] : actions) {
                if (p == pass) a();
            }
        };
        h.run();
    }
    std::vector<std::pair<std::uint32_t, std::function<void()>>> actions;
};

// Row 164 is one above the bar's first row, so a press there starts a drag while one pixel lower
// opens topic 0 instead of the title page 10.
TEST_F(InputRun, PressAtRow164DragsAndRow165PicksAGadget) {
    at(1, [&] { h.machine.mouse.moveTo(100, 164); });
    at(2, [&] { h.machine.mouse.setButton(0, true); });
    at(3, [&] { EXPECT_EQ(inv().input.dragging, 1); });
    at(4, [&] { h.machine.mouse.setButton(0, false); });
    at(8, [&] {
        EXPECT_EQ(inv().input.dragging, 0);
        h.machine.mouse.moveTo(100, 165);
    });
    at(9, [&] { h.machine.mouse.setButton(0, true); });
    at(10, [&] {
        EXPECT_EQ(inv().input.dragging, 0);
        EXPECT_EQ(inv().text.currentPage, 0);
    });
    runTo(11);
}

TEST_F(InputRun, DragScrollsByTheVerticalMoveAndEndsWhereItBegan) {
    auto& text = inv().text;
    at(0, [&] { h.machine.mouse.moveTo(10, 170); });
    at(1, [&] { h.machine.mouse.setButton(0, true); });  // competitions: a long page
    at(2, [&] { h.machine.mouse.setButton(0, false); });
    at(3, [&] { h.machine.mouse.moveTo(300, 60); });
    // The mouse is pinned at row 100 after each poll, so the scroll equals the rows moved: 107
    // gives 7 × 80 = 560 bytes, and row 0 asks for −100 rows, which clamps at 0.
    at(5, [&] { h.machine.mouse.setButton(0, true); });    // press: drag starts at (300, 60)
    at(6, [&] { h.machine.mouse.moveTo(300, 100 + 7); });  // the hand moves 7 rows down
    at(7, [&] {
        EXPECT_EQ(text.maxScroll, 24000);
        EXPECT_EQ(text.scrollOffset, 7 * 80);
        EXPECT_EQ(h.machine.mouse.row(), 100);  // pinned after every poll
        EXPECT_EQ(inv().input.mouseX, 300);
        EXPECT_EQ(inv().input.mouseY, 60);  // the pointer stays put
        h.machine.mouse.moveTo(300, 0);     // far up: stops at the top
    });
    at(8, [&] {
        EXPECT_EQ(text.scrollOffset, 0);
        h.machine.mouse.moveTo(300, 200);
    });
    // Row 200 is 100 rows below the pin, so the offset goes from 0 to 100 × 80 = 8000.
    at(9, [&] { EXPECT_EQ(text.scrollOffset, 100 * 80); });
    at(10, [&] {
        h.machine.mouse.setButton(0, false);
        h.machine.mouse.moveTo(300, 130);
    });
    at(11, [&] {
        // The first poll that sees the button up still scrolls, and the drag goes on.
        EXPECT_EQ(text.scrollOffset, 130 * 80);
        EXPECT_EQ(inv().input.dragging, 1);
        h.machine.mouse.moveTo(300, 200);
    });
    at(12, [&] {
        EXPECT_EQ(text.scrollOffset, 230 * 80);  // so does the second
        EXPECT_EQ(inv().input.dragging, 0);
        // Ending the drag puts the mouse back at (300, 60), where the press began.
        EXPECT_EQ(h.machine.mouse.column(), 300);
        EXPECT_EQ(h.machine.mouse.row(), 60);
    });
    for (std::uint32_t p = 13; p < 20; ++p) at(p, [&] { h.machine.mouse.moveTo(300, 200); });
    at(20, [&] { EXPECT_EQ(text.scrollOffset, 230 * 80); });  // the drag is over: moves no longer scroll
    runTo(21);
}

// Scan code 0x48 is up and 0x50 down; the 0xE0 prefix does nothing, and 0xD0, the release of 0x50,
// stops scrolling, so a hold from pass 2 to the release at pass 12 gives 10 rows.
TEST_F(InputRun, CursorKeysScrollOneRowPerPassWithinTheLimits) {
    auto& text = inv().text;
    at(1, [&] { h.machine.keyboardSends(0x48); });  // up at the top: nothing
    at(2, [&] {
        EXPECT_EQ(text.scrollOffset, 0);
        h.machine.keyboardSends(0xE0);
        h.machine.keyboardSends(0x50);
    });
    at(12, [&] {
        EXPECT_EQ(text.scrollOffset, 10 * 80);  // passes 2..11
        h.machine.keyboardSends(0xD0);          // released
    });
    at(20, [&] {
        EXPECT_EQ(text.scrollOffset, 10 * 80);
        h.machine.keyboardSends(0x50);
    });
    // From pass 20 the key is held for 180 more passes, far past the title page's limit, so the
    // offset must stop at maxScroll.
    at(200, [&] { EXPECT_EQ(text.scrollOffset, text.maxScroll); });
    runTo(201);
}

// A press at (500, 190) hits the language gadget; on the title page it sets languageOffset to 0
// and re-renders page 10 from the top, and a later press at (10, 170) opens page 0 with the
// Hungarian limit 35200.
TEST_F(InputRun, LanguageGadgetOnTheTitlePageRendersItAgainThenTopicsInHungarian) {
    auto& text = inv().text;
    at(1, [&] { h.machine.keyboardSends(0x50); });
    at(5, [&] {
        h.machine.keyboardSends(0xD0);
        h.machine.mouse.moveTo(500, 190);
        h.machine.mouse.setButton(0, true);
    });
    at(6, [&] {
        EXPECT_EQ(text.languageOffset, 0);
        EXPECT_EQ(text.currentPage, 10);
        EXPECT_EQ(text.scrollOffset, 0);
        h.machine.mouse.setButton(0, false);
        h.machine.mouse.moveTo(10, 170);
    });
    at(7, [&] { h.machine.mouse.setButton(0, true); });
    at(8, [&] {
        EXPECT_EQ(text.currentPage, 0);
        EXPECT_EQ(text.maxScroll, 35200);  // the Hungarian competitions page
    });
    runTo(9);
}

// With both buttons down, the same pass opens the gadget under the pointer and sets exitRequested.
TEST_F(InputRun, RightButtonAloneDoesNothingBothLeave) {
    at(1, [&] {
        h.machine.mouse.moveTo(10, 170);
        h.machine.mouse.setButton(1, true);
    });
    at(3, [&] {
        EXPECT_EQ(inv().text.currentPage, 10);
        EXPECT_EQ(inv().exitRequested, 0);
        h.machine.mouse.setButton(0, true);  // left joins: a press on the gadget, and exit
    });
    at(4, [&] {
        EXPECT_EQ(inv().text.currentPage, 0);
        EXPECT_EQ(inv().exitRequested, 1);
    });
    runTo(5);
}

TEST_F(InputRun, FirstPassRedrawsThePointerAtItsStartPosition) {
    at(0, [&] {
        EXPECT_EQ(inv().input.mouseX, 440);
        EXPECT_EQ(inv().input.mouseY, 40);
        EXPECT_EQ(inv().input.previousMouseX, 0);
    });
    // After pass 0 the pointer's byte offset is 40 × 80 + 440 / 8 = 3255.
    at(1, [&] { EXPECT_EQ(inv().pointer.screenOffset, 40 * 80 + 440 / 8); });
    runTo(2);
}

}  // namespace
}  // namespace meghivo

namespace meghivo {
namespace {

// The screen after a run in which the mouse visits `path`, one position per pass from pass 70.
std::vector<std::uint32_t> screenAfterVisiting(const std::vector<std::pair<int, int>>& path, bool scroll) {
    // The path starts at pass 70, after the fade-in has reached full brightness, and 90 passes
    // leave room for every position.
    testing::Harness h;
    h.maxPasses = 90;
    h.beforePass = [&](std::uint32_t pass) {
        // Both compared runs hold the down key from pass 71 to 74, so the text moves under the
        // pointer identically and only pointer traces can differ.
        if (scroll && pass == 71) h.machine.keyboardSends(0x50);
        if (scroll && pass == 74) h.machine.keyboardSends(0xD0);
        // Once the path runs out, the mouse stays at its last position.
        if (pass >= 70 && pass - 70 < path.size())
            h.machine.mouse.moveTo(path[pass - 70].first, path[pass - 70].second);
    };
    h.run();
    std::vector<std::uint32_t> screen(640 * 200);
    h.machine.vga.toRgb(screen.data());
    return screen;
}

TEST(PointerOnScreen, LeavesNoTraceWhereItWas) {
    // Over the text, across the window's lower edge, on the bar, off the bottom; with the text
    // scrolling under the pointer meanwhile.
    const std::vector<std::pair<int, int>> wander = {{100, 50},  {101, 52}, {300, 158}, {333, 170},
                                                     {624, 200}, {7, 190},  {400, 120}};
    for (const bool scroll : {false, true}) {
        // The reference run moves straight to the final point, so any pointer pixels left at
        // earlier positions make the screens differ.
        EXPECT_EQ(screenAfterVisiting(wander, scroll), screenAfterVisiting({{400, 120}}, scroll))
            << "scroll " << scroll;
    }
}

}  // namespace
}  // namespace meghivo
