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
    : machine(m), planarScreen(m.bus, m.vga), picture(planarScreen),
      textWindow(planarScreen, data::font(), &data::page), pointer(planarScreen), card(m.bus),
      module(m.dos, card, song), player(m.bus, m.vectors, card, song), keyboardInterrupt(m.bus),
      options_(std::move(options)) {}

int Invitation::run() {
    if (startUp()) {
        const bool finished = frameLoop();
        if (!finished) return kExitStopped;
        shutDown();
    }
    return machine.dos.exitCode().value_or(0);
}

void Invitation::print(std::string_view dollarTerminated) { machine.dos.printString(dollarTerminated); }

bool Invitation::startUp() {
    // Our own executable, whole: cutting the path at its first '.' could name another file.
    ownPath = machine.dos.ownPath();
    if (!machine.dos.resizeProgramBlock(kProgramParagraphs)) {
        print(kNotEnoughMemory);
        machine.dos.terminate(0);
        return false;
    }
    if (machine.dos.getVector(machine::InterruptTable::kMouse)->firstCodeByte() == 0xCF) {
        print(kNoMouse);
        machine.dos.terminate(0);
        return false;
    }
    noSound = 0;
    if (!card.probeCard()) {
        noSound = 1;
        print(kNoCard);
        machine.bios.waitForKey();
    }
    if (noSound == 0) {
        card.initCard();
        player.setPlayerDefaults();
        if (options_.moduleUnavailable) {
            playing = false;
        } else {
            const ModuleSource source =
                options_.module.value_or(ModuleSource{ownPath, data::kEmbeddedModuleSize});
            // A module that did not load plays nothing rather than unloaded pattern memory.
            playing = module.loadModule(source.path, source.distanceFromEnd) == card::LoadStatus::Loaded;
            if (playing) player.setModule(module.instruments(), module.patternMemory());
        }
    }
    installKeyboardHandler();
    machine.bios.setVideoMode(0x0E);
    for (std::uint8_t i = 0; i < 16; ++i) machine.bios.setPaletteRegister(i, i);
    machine.bus.out8(machine::Vga::kDacWriteIndex, 0);
    for (int i = 0; i < 48; ++i) machine.bus.out8(machine::Vga::kDacData, 0);
    pointer.buildPointerShapes();
    picture.decodePicture(data::picture(), palette);
    textWindow.renderPage();
    textWindow.blitTextWindow();
    initMouse();
    if (playing) player.startPlayback();
    return true;
}

void Invitation::shutDown() {
    if (noSound == 0) {
        if (playing) player.stopPlayback();
        module.freeModule();
    }
    restoreKeyboardHandler();
    machine.bios.setVideoMode(3);
    print(kFarewell);
    machine.dos.terminate(0);
}

void Invitation::installKeyboardHandler() {
    machine.vectors.disableInterrupts();
    savedKeyboardVector = machine.vectors.vector(machine::InterruptTable::kKeyboard);
    machine.vectors.setVector(machine::InterruptTable::kKeyboard, &keyboardInterrupt);
    machine.vectors.enableInterrupts();
}

void Invitation::restoreKeyboardHandler() {
    machine.vectors.disableInterrupts();
    machine.vectors.setVector(machine::InterruptTable::kKeyboard, savedKeyboardVector);
    machine.vectors.enableInterrupts();
}

// ---- Frame loop and fades ----

bool Invitation::frameLoop() {
    while (!fadeOutComplete) {
        waitForRetrace();
        if (options_.monitor != nullptr && !options_.monitor->passBegins(pass)) return false;
        frameLoopPass();
        if (options_.monitor != nullptr) options_.monitor->passEnds(pass);
        ++pass;
    }
    return true;
}

void Invitation::waitForRetrace() {
    while ((machine.bus.in8(machine::Vga::kInputStatus1) & 0x08) == 0) {}
    while ((machine.bus.in8(machine::Vga::kInputStatus1) & 0x08) != 0) {}
}

void Invitation::writeFadedPalette() {
    machine.bus.out8(machine::Vga::kDacWriteIndex, 0);
    for (const std::uint8_t component : palette) {
        const int faded = static_cast<std::int8_t>(static_cast<std::uint8_t>(component - fadeLevel));
        machine.bus.out8(machine::Vga::kDacData, static_cast<std::uint8_t>(faded < 0 ? 0 : faded));
    }
}

void Invitation::frameLoopPass() {
    writeFadedPalette();
    if (input.mouseX != input.previousMouseX || input.mouseY != input.previousMouseY) {
        pointer.redrawPointer(input.mouseX, input.mouseY);
    }
    pollMouse();
    textWindow.blitTextWindow();
    handleMouseButtons();
    if (fadeInCount < 64) {
        ++fadeInCount;
        --fadeLevel;
    }
    if (exitRequested != 0) {
        ++fadeLevel;
        // The one value shared with the timer interrupt: a single decrement, never below 0.
        if (song.masterVolume.load(std::memory_order_relaxed) != 0)
            song.masterVolume.fetch_sub(1, std::memory_order_relaxed);
        if (fadeLevel >= 80) {
            fadeOutComplete = true;
            return;
        }
    }
    pollKeyboard();
}

// ---- Mouse and keyboard ----

void Invitation::initMouse() {
    machine.mouse.setColumnRange(0, 624);
    machine.mouse.setRowRange(0, 200);
    machine.mouse.setPosition(440, 40);
    pollMouse();
    pointer.savePointerBackground(input.mouseX, input.mouseY);
    pointer.drawPointer();
}

void Invitation::pollMouse() {
    input.previousButtons = input.buttons;
    input.previousMouseX = input.mouseX;
    input.previousMouseY = input.mouseY;
    const auto status = machine.mouse.readStatus();
    input.buttons = status.buttons;
    if (input.dragging == 0) {
        input.mouseX = status.column;
        input.mouseY = status.row;
        return;
    }
    auto& text = textWindow.text();
    text.scrollOffset =
        static_cast<std::uint16_t>(text.scrollOffset + static_cast<std::uint16_t>((status.row - 100) * 80));
    if (text.scrollOffset >= 55000) text.scrollOffset = 0;  // went below 0 and wrapped
    if (text.scrollOffset >= text.maxScroll) text.scrollOffset = text.maxScroll;
    machine.mouse.setPosition(input.dragStartX, 100);
}

void Invitation::beginDrag(std::uint16_t column, std::uint16_t row) {
    input.dragging = 1;
    input.dragStartX = column;
    input.dragStartY = row;
    machine.mouse.setPosition(column, 100);
}

void Invitation::handleMouseButtons() {
    if (input.dragging == 1 && (input.buttons & 1) == 0 && (input.previousButtons & 1) == 0) {
        input.dragging = 0;
        machine.mouse.setPosition(input.dragStartX, input.dragStartY);
    }
    if ((input.buttons & 3) == 3) exitRequested = 1;
    if (input.buttons != input.previousButtons && (input.buttons & 1) != 0) {
        if (input.mouseY < kGadgetBarRow) {
            beginDrag(input.mouseX, input.mouseY);
        } else {
            auto& text = textWindow.text();
            const GadgetChoice choice = gadgetAt(input.mouseX, input.mouseY);
            if (choice.languageSwitch) {
                text.languageOffset = text.languageOffset != 0 ? screen::kHungarian : screen::kEnglish;
            } else {
                text.currentPage = choice.topic;
            }
            textWindow.renderPage();
        }
    }
}

void Invitation::pollKeyboard() {
    auto& text = textWindow.text();
    switch (machine.bus.in8(0x60)) {
    case kScanEsc: exitRequested = 1; break;
    case kScanCursorUp: scrollRowUp(text); break;
    case kScanCursorDown: scrollRowDown(text); break;
    default: break;
    }
    scrollByWheel(text, machine.mouse.takeWheelMotion());
}

}  // namespace meghivo::shell
