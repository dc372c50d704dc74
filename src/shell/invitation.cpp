/*
 * Runs the invitation as a DOS program. startUp checks memory and the mouse driver, starts the
 * music, takes over the keyboard interrupt and switches to 640x200 in 16 colours behind a black
 * palette while the picture, text and pointer are drawn. frameLoop runs one pass per vertical
 * retrace, fading in, then scrolling text and changing pages from mouse, keys and wheel. An exit
 * request fades picture and music out together, and shutDown restores the keyboard vector and text
 * mode before the farewell.
 */
#include "shell/invitation.h"

#include "data/embedded.h"

namespace meghivo::shell {

namespace {

constexpr std::uint16_t kProgramParagraphs = 0x301E;  // prefix + stack + load image + room
constexpr std::string_view kNotEnoughMemory = "Not enough memory !\r\n$";
constexpr std::string_view kNoMouse = "Mouse driver haven't found.\r\n$";
constexpr std::string_view kNoCard = "Gravis Ultrasound haven't found. No music.\r\nPress a key...\r\n$";
// Code page 437: an empty line, then a single-line box around " Be There ! ".
constexpr std::string_view kFarewell = "\r\n"
                                       "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF\r\n"
                                       "\xB3 Be There ! \xB3\r\n"
                                       "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9\r\n$";

}  // namespace

Invitation::Invitation(machine::Machine& m, InvitationOptions options)
    : machine_(m), options_(std::move(options)), planarScreen_(m.bus, m.vga), picture_(planarScreen_),
      textWindow_(planarScreen_, data::font(), &data::page), pointer_(planarScreen_), music_(m),
      keyboardInterrupt_(m.bus) {}

InvitationView Invitation::view() const {
    return {input_,         textWindow_.text(), pointer_.state(),        fadeLevel_,
            exitRequested_, playing_,           music_.song.masterVolume};
}

// A run stopped by the monitor skips shutDown, leaving the keyboard vector and video mode as the
// frame loop had them.
int Invitation::run() {
    if (startUp()) {
        const bool finished = frameLoop();
        if (!finished) return kExitStopped;
        shutDown();
    }
    return machine_.dos.exitCode().value_or(0);
}

void Invitation::print(std::string_view dollarTerminated) { machine_.dos.printString(dollarTerminated); }

bool Invitation::startUp() {
    // Our own executable, whole: cutting the path at its first '.' could name another file.
    ownPath_ = machine_.dos.ownPath();
    if (!machine_.dos.resizeProgramBlock(kProgramParagraphs)) {
        print(kNotEnoughMemory);
        machine_.dos.terminate(0);
        return false;
    }
    // A mouse vector whose handler begins with IRET is taken as no driver installed.
    if (machine_.dos.getVector(machine::InterruptTable::kMouse)->firstCodeByte() ==
        machine::InterruptHandler::kIretOpcode) {
        print(kNoMouse);
        machine_.dos.terminate(0);
        return false;
    }
    // Unset: the module appended to our own executable; refused by the front end: none.
    const ModuleSource source = options_.module.value_or(ModuleSource{ownPath_, data::kEmbeddedModuleSize});
    const auto start = music_.startUp(options_.moduleUnavailable ? nullptr : &source);
    // A NoCard start only warns and waits for a key; the program then goes on without music.
    if (start == player::Music::Start::NoCard) {
        print(kNoCard);
        machine_.bios.waitForKey();
    } else if (start == player::Music::Start::Silent && !options_.moduleUnavailable &&
               options_.moduleNotLoaded) {
        options_.moduleNotLoaded(music_.loader.status());
    }
    playing_ = music_.ready();
    installKeyboardHandler();
    machine_.bios.setVideoMode(machine::Vga::kMode640x200x16);
    for (std::uint8_t i = 0; i < 16; ++i) machine_.bios.setPaletteRegister(i, i);
    // The DAC is zeroed so the picture is drawn unseen. palette_ reaches the DAC only through the
    // frame loop's faded writes, which start fully dark at fadeLevel 64.
    machine_.bus.out8(machine::Vga::kDacWriteIndex, 0);
    for (int i = 0; i < 48; ++i) machine_.bus.out8(machine::Vga::kDacData, 0);
    pointer_.buildPointerShapes();
    picture_.decodePicture(data::picture(), palette_);
    textWindow_.renderPage();
    textWindow_.blitTextWindow();
    initMouse();
    music_.startPlayback();
    return true;
}

void Invitation::shutDown() {
    music_.shutDown();
    restoreKeyboardHandler();
    machine_.bios.setVideoMode(machine::Vga::kModeText80x25);
    print(kFarewell);
    machine_.dos.terminate(0);
}

void Invitation::installKeyboardHandler() {
    // Interrupts stay off while the vector is read and replaced, so no keyboard interrupt is taken
    // in between.
    machine_.vectors.disableInterrupts();
    savedKeyboardVector_ = machine_.vectors.vector(machine::InterruptTable::kKeyboard);
    machine_.vectors.setVector(machine::InterruptTable::kKeyboard, &keyboardInterrupt_);
    machine_.vectors.enableInterrupts();
}

void Invitation::restoreKeyboardHandler() {
    machine_.vectors.disableInterrupts();
    machine_.vectors.setVector(machine::InterruptTable::kKeyboard, savedKeyboardVector_);
    machine_.vectors.enableInterrupts();
}

// ---- Frame loop and fades ----

bool Invitation::frameLoop() {
    while (!fadeOutComplete_) {
        waitForRetrace();
        if (options_.monitor != nullptr && !options_.monitor->passBegins(pass_)) return false;
        frameLoopPass();
        if (options_.monitor != nullptr) options_.monitor->passEnds(pass_);
        ++pass_;
    }
    return true;
}

void Invitation::waitForRetrace() {
    using machine::Vga;
    // Waits for a retrace to begin and then for it to end, so each pass starts just after a
    // retrace, once per frame.
    while ((machine_.bus.in8(Vga::kInputStatus1) & Vga::kStatusVerticalRetrace) == 0) {}
    while ((machine_.bus.in8(Vga::kInputStatus1) & Vga::kStatusVerticalRetrace) != 0) {}
}

void Invitation::writeFadedPalette() {
    machine_.bus.out8(machine::Vga::kDacWriteIndex, 0);
    for (const std::uint8_t component : palette_) {
        // The subtraction is read as signed 8 bits, and results below 0 are clamped. Component 40
        // at fadeLevel 64 gives -24, written as 0; since components are at most 63, fadeLevel 64
        // or more is black.
        const int faded = static_cast<std::int8_t>(static_cast<std::uint8_t>(component - fadeLevel_));
        machine_.bus.out8(machine::Vga::kDacData, static_cast<std::uint8_t>(faded < 0 ? 0 : faded));
    }
}

void Invitation::frameLoopPass() {
    writeFadedPalette();
    // The pointer moves to the position read in the previous pass, before this pass reads a new
    // one.
    if (input_.mouseX != input_.previousMouseX || input_.mouseY != input_.previousMouseY) {
        pointer_.redrawPointer(input_.mouseX, input_.mouseY);
    }
    pollMouse();
    textWindow_.blitTextWindow();
    handleMouseButtons();
    if (fadeInCount_ < 64) {
        ++fadeInCount_;
        --fadeLevel_;
    }
    if (exitRequested_ != 0) {
        ++fadeLevel_;
        // The one value shared with the timer interrupt: a single decrement, never below 0.
        auto& masterVolume = music_.song.masterVolume;
        if (masterVolume.load(std::memory_order_relaxed) != 0)
            masterVolume.fetch_sub(1, std::memory_order_relaxed);
        // From level 0 the fade-out takes 80 passes, with the volume falling by one per pass. The
        // last pass returns before the keyboard is read.
        if (fadeLevel_ >= 80) {
            fadeOutComplete_ = true;
            return;
        }
    }
    pollKeyboard();
}

// ---- Mouse and keyboard ----

void Invitation::initMouse() {
    machine_.mouse.setColumnRange(0, 624);
    machine_.mouse.setRowRange(0, 200);
    machine_.mouse.setPosition(440, 40);
    // The first position is saved and drawn here, so the first redraw restores a real background
    // rather than the off-screen default.
    pollMouse();
    pointer_.savePointerBackground(input_.mouseX, input_.mouseY);
    pointer_.drawPointer();
}

void Invitation::pollMouse() {
    input_.previousButtons = input_.buttons;
    input_.previousMouseX = input_.mouseX;
    input_.previousMouseY = input_.mouseY;
    const auto status = machine_.mouse.readStatus();
    input_.buttons = status.buttons;
    if (input_.dragging == 0) {
        input_.mouseX = status.column;
        input_.mouseY = status.row;
        return;
    }
    auto& text = textWindow_.text();
    // While dragging, the pointer stays put and the mouse is set back to row 100 each pass, so its
    // distance from 100 is the scroll in pixel rows. Row 103 adds 240 bytes; row 97 subtracts 240
    // through 16-bit wrap-around, and 160 minus 240 becomes 65456, caught below as 0.
    text.scrollOffset =
        static_cast<std::uint16_t>(text.scrollOffset + static_cast<std::uint16_t>((status.row - 100) * 80));
    if (text.scrollOffset >= 55000) text.scrollOffset = 0;  // went below 0 and wrapped
    if (text.scrollOffset >= text.maxScroll) text.scrollOffset = text.maxScroll;
    machine_.mouse.setPosition(input_.dragStartX, 100);
}

void Invitation::beginDrag(std::uint16_t column, std::uint16_t row) {
    input_.dragging = 1;
    input_.dragStartX = column;
    input_.dragStartY = row;
    machine_.mouse.setPosition(column, 100);
}

void Invitation::handleMouseButtons() {
    // A drag ends only after the left button has been up for two polls in a row; the mouse then
    // returns to where the drag began.
    if (input_.dragging == 1 && (input_.buttons & 1) == 0 && (input_.previousButtons & 1) == 0) {
        input_.dragging = 0;
        machine_.mouse.setPosition(input_.dragStartX, input_.dragStartY);
    }
    if ((input_.buttons & 3) == 3) exitRequested_ = 1;
    // Any change of buttons with the left one down counts as a press. Above row 165 it starts a
    // drag. On the bar it picks a topic or flips languageOffset between 10 and 0, and the page is
    // drawn again.
    if (input_.buttons != input_.previousButtons && (input_.buttons & 1) != 0) {
        if (input_.mouseY < kGadgetBarRow) {
            beginDrag(input_.mouseX, input_.mouseY);
        } else {
            auto& text = textWindow_.text();
            const GadgetChoice choice = gadgetAt(input_.mouseX, input_.mouseY);
            if (choice.languageSwitch) {
                text.languageOffset = text.languageOffset != 0 ? screen::kHungarian : screen::kEnglish;
            } else {
                text.currentPage = choice.topic;
            }
            textWindow_.renderPage();
        }
    }
}

void Invitation::pollKeyboard() {
    auto& text = textWindow_.text();
    // The data port is read directly every pass; only the make codes of Esc and the cursor keys
    // act, and any other byte is ignored.
    switch (machine_.bus.in8(machine::KeyboardController::kData)) {
    case kScanEsc: exitRequested_ = 1; break;
    case kScanCursorUp: scrollRowUp(text); break;
    case kScanCursorDown: scrollRowDown(text); break;
    default: break;
    }
    scrollByWheel(text, machine_.mouse.takeWheelMotion());
}

}  // namespace meghivo::shell
