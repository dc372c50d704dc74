// The window front end (SDL2): the screen at 4:3 in a resizable window, the frame clock on
// the wall clock at the VGA's 70.086 Hz, the host mouse and keyboard feeding the emulated
// driver and controller, and the sound chip rendered on the audio thread.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "data/embedded.h"
#include "host/audio_out.h"
#include "host/console.h"
#include "host/frame_clock.h"
#include "host/front_end.h"
#include "host/hand.h"
#include "host/scan_codes.h"
#include "host/shown_screen.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "screen/text_window.h"
#include "shell/input.h"
#include "shell/invitation.h"

namespace meghivo::host {

namespace {

constexpr int kLogicalWidth = 640;
constexpr int kLogicalHeight = 480;  // 200 rows at 2.4x: a 4:3 monitor
constexpr int kDeviceRate_hz = 48000;
constexpr int kDeviceBufferFrames = 512;  // ~10.7 ms at 48 kHz
constexpr int kRows = machine::Vga::kHeight;

// SDL names keys by their USB HID usage, which the scan code table is keyed on.
static_assert(SDL_SCANCODE_A == usb::kA && SDL_SCANCODE_UP == usb::kUp &&
              SDL_SCANCODE_KP_8 == usb::kKeypad8 && SDL_SCANCODE_LCTRL == usb::kLeftCtrl &&
              SDL_SCANCODE_RALT == usb::kRightAlt);

// The key code the BIOS gives for Esc (scan code high, ASCII ESC low): what closing the
// window answers to the key wait.
constexpr std::uint8_t kAsciiEscape = 27;
constexpr std::uint16_t kEscKeyCode = shell::kScanEsc << 8 | kAsciiEscape;

// Set to anything but "0": the window never moves the host pointer (tests of the drag without
// warping, and hosts that warp badly).
constexpr const char* kNoWarpVariable = "MEGHIVO_NO_WARP";
// Set: one line on stderr for every pass that changed the scroll position, page, language or
// pointer, so tests under a virtual display can watch the program's state.
constexpr const char* kTraceVariable = "MEGHIVO_TRACE_PASSES";
// How long the farewell stays on the window's text screen unless a key or a click ends it.
constexpr Uint32 kFarewell_ms = 3000;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool environmentFlag(const char* name) {
    const char* value = SDL_getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// Where the host lets a program move its pointer. Wayland refuses; elsewhere a warp is
// checked once it is done.
bool hostCanWarp() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    return std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "windows") == 0 ||
           std::strcmp(driver, "cocoa") == 0;
}

class Window final : public machine::MouseDriver::PositionListener {
public:
    Window(machine::Machine& m, bool fullscreen) : machine_(m), fullscreen_(fullscreen) {}
    ~Window() override {
        if (window_ != nullptr) SDL_DelEventWatch(&Window::watchMotion, this);
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        if (blocks_ != nullptr) SDL_DestroyTexture(blocks_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }

    // Opened on first use, so a run that ends before the display is switched never shows one.
    bool open() {
        if (window_ != nullptr) return true;
        // The software renderer on the window's own framebuffer: a 640 x 200 picture that
        // changes a few times a second needs no GPU, and GL drivers would cost tens of MiB
        // (and, on a machine without one, cores of emulated rendering). The environment
        // variables SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION still choose otherwise.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        // Motion events keep their relative motion in window pixels, as the drag counts it.
        SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SCALING, "0");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window_ = SDL_CreateWindow("meghivo - Bitfalva Party", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   kLogicalWidth * 3 / 2, kLogicalHeight * 3 / 2,
                                   SDL_WINDOW_RESIZABLE | (fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
        if (window_ == nullptr) return false;
        // Ahead of the renderer's own watch, which turns motion into its logical pixels.
        SDL_AddEventWatch(&Window::watchMotion, this);
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ == nullptr) return false;
        SDL_RenderSetLogicalSize(renderer_, kLogicalWidth, kLogicalHeight);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     machine::Vga::kWidth, machine::Vga::kHeight);
        if (texture_ == nullptr) return false;
        SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
        SDL_ShowCursor(SDL_DISABLE);
        machine_.mouse.setPositionListener(this);
        return true;
    }
    bool isOpen() const { return window_ != nullptr; }

    void present(const std::uint32_t* pixels, int width, int height) {
        if (textureWidth_ != width || textureHeight_ != height) {
            SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                         width, height);
            SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
            textureWidth_ = width;
            textureHeight_ = height;
        }
        SDL_UpdateTexture(texture_, nullptr, pixels, width * 4);
        if (pixels != pixels_.data()) shown_.forget();  // another picture is on show now
        SDL_Texture* scaled = inBlocks(width, height);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, scaled, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    // Sharp bilinear: the picture in whole-pixel blocks first, so every row and column gets the
    // same share, then scaled smoothly the rest of the way to the window. Without render
    // targets the picture is scaled by blocks alone.
    SDL_Texture* inBlocks(int width, int height) {
        SDL_Rect viewport;
        float scaleX = 1, scaleY = 1;
        SDL_RenderGetViewport(renderer_, &viewport);
        SDL_RenderGetScale(renderer_, &scaleX, &scaleY);
        const int w = width * std::max(1, static_cast<int>(static_cast<float>(viewport.w) * scaleX) / width);
        const int h =
            height * std::max(1, static_cast<int>(static_cast<float>(viewport.h) * scaleY) / height);
        if (blocks_ == nullptr || blocksWidth_ != w || blocksHeight_ != h) {
            if (blocks_ != nullptr) SDL_DestroyTexture(blocks_);
            blocks_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, w, h);
            if (blocks_ == nullptr) return texture_;
            SDL_SetTextureScaleMode(blocks_, SDL_ScaleModeLinear);
            blocksWidth_ = w;
            blocksHeight_ = h;
        }
        if (SDL_SetRenderTarget(renderer_, blocks_) != 0) return texture_;
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        return blocks_;
    }

    // Scans the screen out only when something visible changed since the last one shown, or
    // the window needs repainting: most retraces show the same picture.
    void presentScreen() {
        if (!shown_.changed(machine_.vga)) return;
        machine_.vga.toRgb(pixels_.data());
        present(pixels_.data(), machine::Vga::kWidth, machine::Vga::kHeight);
    }

    // The input the program reads, to know when it drags: the drag reads relative motion.
    void followInput(const shell::InputState* input) { input_ = input; }

    // The program moved the driver's pointer: move the host pointer there too where the host
    // allows it, so the two stay together (a drag pins it to row 100 and puts it back at the
    // drag's start). Warps the host keeps ignoring turn warping off for the rest of the run.
    void positionSet(int column, int row) override {
        if (!warp_ || window_ == nullptr || (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) == 0)
            return;
        int wx = 0, wy = 0;
        SDL_RenderLogicalToWindow(renderer_, static_cast<float>(column) + 0.5f,
                                  (static_cast<float>(row) + 0.5f) * kLogicalHeight / kRows, &wx, &wy);
        int gx = 0, gy = 0, left = 0, top = 0;
        SDL_GetWindowPosition(window_, &left, &top);
        // A drag sets the same place every poll: a pointer already there is not moved, as the
        // host reports no motion for it and a move expected back would swallow the hand's next.
        SDL_GetGlobalMouseState(&gx, &gy);
        if (gx - left == wx && gy - top == wy) return;
        SDL_WarpMouseInWindow(window_, wx, wy);
        SDL_GetGlobalMouseState(&gx, &gy);
        const bool landed = std::abs(gx - left - wx) <= 1 && std::abs(gy - top - wy) <= 1;
        // A hand moving between the warp and the query looks like an ignored warp: give up
        // only when the host ignores several in a row.
        ignoredWarps_ = landed ? 0 : ignoredWarps_ + 1;
        if (ignoredWarps_ >= kIgnoredWarpsToGiveUp) {
            warp_ = false;
            warpEchoes_.clear();
            return;
        }
        // The host reports each warp as a motion to its target, maybe behind motion of the
        // hand still queued from before it: those events are no travel of the hand.
        if (warpEchoes_.size() == kMaxWarpEchoes) warpEchoes_.erase(warpEchoes_.begin());
        warpEchoes_.push_back({wx, wy});
    }
    bool warping() const { return warp_; }

    // Returns true when the event asked to close the window.
    bool handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT: return true;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                e.window.event == SDL_WINDOWEVENT_RESTORED) {
                shown_.forget();
            }
            break;
        case SDL_MOUSEMOTION: motion(e.motion); break;
        case SDL_MOUSEWHEEL: {
            // Positive away from the user in SDL; the driver counts towards the user. A
            // touchpad's fractions of a notch add up.
            const float y =
                e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? e.wheel.preciseY : -e.wheel.preciseY;
            machine_.mouse.turnWheel(wheel_.lines(y));
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const int bit = e.button.button == SDL_BUTTON_LEFT     ? 0
                            : e.button.button == SDL_BUTTON_RIGHT  ? 1
                            : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                   : -1;
            if (bit >= 0) presses_.button(bit, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: key(e.key); break;
        default: break;
        }
        return false;
    }

    // Hands the waiting presses and releases to the machine as fast as the program reads them.
    void deliver() { presses_.deliver(machine_, seconds()); }
    void sendKey(std::uint8_t byte) { presses_.key(byte); }

    // The picture's height in window pixels: 4:3, as large as the window allows.
    double pictureHeight() const {
        int width = 0, height = 0;
        SDL_GetWindowSize(window_, &width, &height);
        return std::min<double>(height, width * 3.0 / 4.0);
    }

private:
    // Outside a drag the driver's pointer follows the host pointer. During one the driver
    // counts the host's motion, as a real one counts mickeys: the program pins the pointer to
    // row 100 after every poll and reads the travel, which works whether or not the host
    // pointer could be moved. The travel is the host's own, in window pixels, with the
    // program's warps left out; the picture's height is 200 rows, and the part of a row not
    // yet passed on is carried across polls and warps.
    void motion(const SDL_MouseMotionEvent& m) {
        const std::array<int, 2> at{m.x, m.y};
        const std::array<int, 2> from = hostAt_.value_or(at);
        hostAt_ = at;
        const bool dragging = input_ != nullptr && input_->dragging != 0;
        // Window pixels tell a warp's report from the hand's motion a pixel beside it.
        std::optional<std::array<int, 2>> raw;
        while (!rawMotion_.empty() && rawMotion_.front().timestamp < m.timestamp) rawMotion_.pop_front();
        if (!rawMotion_.empty() && rawMotion_.front().timestamp == m.timestamp) {
            raw = rawMotion_.front().at;
            rawMotion_.pop_front();
        }
        // Travel between two reports. SDL's own relative motion will not do: it counts from
        // where a warp was asked, also for the hand's motion still queued from before it.
        const std::optional<std::array<int, 2>> rawFrom = std::exchange(rawAt_, raw);
        const int travel = raw && rawFrom ? (*raw)[1] - (*rawFrom)[1] : m.yrel;
        const auto echo =
            std::find_if(warpEchoes_.begin(), warpEchoes_.end(), [&raw](const auto& e) { return raw == e; });
        if (echo != warpEchoes_.end()) {
            warpEchoes_.erase(warpEchoes_.begin(), echo + 1);
            // An echo of an older warp is stale; the latest one lands where the program put the
            // driver's pointer, which a drag must not count as travel.
            if (dragging || !warpEchoes_.empty()) return;
        }
        if (dragging) {
            machine_.mouse.moveBy(at[0] - from[0], drag_.rows(travel, pictureHeight()));
            return;
        }
        drag_.reset();
        machine_.mouse.moveTo(m.x, m.y * kRows / kLogicalHeight);
    }

    // Sees each motion event before the renderer rescales it: its place in window pixels.
    static int SDLCALL watchMotion(void* self, SDL_Event* e) {
        if (e->type != SDL_MOUSEMOTION) return 0;
        auto& raw = static_cast<Window*>(self)->rawMotion_;
        if (raw.size() == kMaxRawMotion) raw.pop_front();
        raw.push_back({e->motion.timestamp, {e->motion.x, e->motion.y}});
        return 0;
    }

    void key(const SDL_KeyboardEvent& k) {
        const bool down = k.type == SDL_KEYDOWN;
        if (down && k.keysym.sym == SDLK_RETURN && (k.keysym.mod & KMOD_ALT) != 0) {
            fullscreen_ = !fullscreen_;
            SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            shown_.forget();
            return;
        }
        if (k.repeat != 0) return;  // the last byte is what counts: repeats change nothing
        for (const std::uint8_t byte : set1Bytes(static_cast<std::uint16_t>(k.keysym.scancode), down))
            presses_.key(byte);
    }

    machine::Machine& machine_;
    bool fullscreen_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Texture* blocks_ = nullptr;
    int blocksWidth_ = 0, blocksHeight_ = 0;
    int textureWidth_ = machine::Vga::kWidth;
    int textureHeight_ = machine::Vga::kHeight;
    std::vector<std::uint32_t> pixels_ =
        std::vector<std::uint32_t>(machine::Vga::kWidth * machine::Vga::kHeight);
    ShownScreen shown_;  // what the window shows now
    const shell::InputState* input_ = nullptr;
    bool warp_ = hostCanWarp() && !environmentFlag(kNoWarpVariable);
    DragRows drag_;
    WheelNotches wheel_;
    PressQueue presses_;
    std::optional<std::array<int, 2>> hostAt_;  // the host pointer's last reported position
    // Where the warps not yet reported back will be reported, oldest first.
    static constexpr std::size_t kMaxWarpEchoes = 8;
    static constexpr int kIgnoredWarpsToGiveUp = 4;
    int ignoredWarps_ = 0;
    std::vector<std::array<int, 2>> warpEchoes_;  // in window pixels
    // Motion events on their way through the queue, in window pixels; the key waits take
    // events without looking, so each is found by its time.
    struct RawMotion {
        Uint32 timestamp;
        std::array<int, 2> at;
    };
    static constexpr std::size_t kMaxRawMotion = 256;
    std::deque<RawMotion> rawMotion_;
    std::optional<std::array<int, 2>> rawAt_;  // the last report's, in window pixels
};

// Pumps host events; a close of the window asks for the exit as Esc does.
void pumpEvents(Window& window, bool& closeRequested) {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        if (window.handle(e) && !closeRequested) {
            closeRequested = true;
            window.sendKey(shell::kScanEsc);
        }
    }
    window.deliver();
}

// The beam on the wall clock. A poll that would see the same state again sleeps to the next
// edge, pumping host events meanwhile; each retrace start scans the screen out. A pass that
// overruns a frame finds the beam wherever it is by then, as on the real adapter.
class WallFrameClock final : public machine::FrameClock {
public:
    WallFrameClock(Window& window, bool& closeRequested) : window_(window), closeRequested_(closeRequested) {}

    bool inVerticalRetrace() override {
        if (!started_) {
            start_ = Clock::now();
            started_ = true;
        }
        bool state = beam_.inRetraceAt(elapsed_pit());
        if (state == lastState_) {
            sleepUntil(beam_.nextEdge_pit(elapsed_pit()));
            // The retrace lasts 63 us, less than a sleep's overshoot: having slept to the
            // edge, report what lies beyond it even if the beam has already moved on.
            beam_.inRetraceAt(elapsed_pit());
            state = !state;
        }
        if (state && !lastState_) window_.presentScreen();
        lastState_ = state;
        return state;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t elapsed_pit() const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
        return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * FrameTiming::kPit_hz /
                                          1'000'000'000u);
    }
    void sleepUntil(std::uint64_t t_pit) {
        for (;;) {
            pumpEvents(window_, closeRequested_);
            const std::uint64_t now = elapsed_pit();
            if (now >= t_pit) return;
            const auto wait_us = (t_pit - now) * 1'000'000 / FrameTiming::kPit_hz;
            // Whole milliseconds waiting on the event queue, which wakes at once on input (and
            // otherwise not at all); the last stretch precisely.
            if (wait_us >= 1000)
                SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<std::uint64_t>(wait_us / 1000, 100)));
            else
                std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
        }
    }

    Window& window_;
    bool& closeRequested_;
    Clock::time_point start_{};
    bool started_ = false;
    Beam beam_;
    bool lastState_ = true;
};

// DOS text on a text screen in the window: 80 x 25 cells of 8 x 10 in the program's own
// font, grey on black.
void presentText(Window& window, std::string_view text) {
    constexpr int kColumns = 80, kLines = 25, kRowBytes = kColumns;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(kRowBytes * kLines * screen::kGlyphRows), 0);
    int column = 0, line = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            column = 0;
            continue;
        }
        if (c == '\n') {
            ++line;
            continue;
        }
        if (line >= kLines || column >= kColumns) continue;
        screen::drawGlyph(data::font(), c, bits,
                          static_cast<std::uint32_t>(line * screen::kGlyphRows * kRowBytes + column));
        ++column;
    }
    std::vector<std::uint32_t> pixels(bits.size() * 8, 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if ((bits[i / 8] >> (7 - i % 8)) & 1) pixels[i] = 0xAAAAAA;
    }
    window.present(pixels.data(), kColumns * 8, kLines * screen::kGlyphRows);
}

// A mouse button event that a finger on a touch screen made.
bool fromTouch(const SDL_Event& e) {
    return (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) &&
           e.button.which == SDL_TOUCH_MOUSEID;
}

// The no-card notice and its key wait, shown on a text screen in the window.
class WindowKeyWait final : public machine::KeyWait {
public:
    WindowKeyWait(Window& window, const TerminalConsole& console, bool& closeRequested)
        : window_(window), console_(console), closeRequested_(closeRequested) {}

    std::uint16_t waitForKey() override {
        if (!window_.open()) return 0;
        KeyWaitRule rule;
        for (;;) {
            presentText(window_, console_.transcript());
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 100) == 0) continue;
            if (e.type == SDL_QUIT) {
                closeRequested_ = true;  // leave as soon as the frame loop runs
                return kEscKeyCode;
            }
            if (e.type == SDL_MOUSEBUTTONDOWN) {
                if (const auto code = KeyWaitRule::button(true, fromTouch(e))) return *code;
                continue;
            }
            if ((e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) || e.key.repeat != 0) continue;
            for (const std::uint8_t byte :
                 set1Bytes(static_cast<std::uint16_t>(e.key.keysym.scancode), e.type == SDL_KEYDOWN)) {
                if (const auto code = rule.keyboardSends(byte)) return *code;
            }
        }
    }

private:
    Window& window_;
    const TerminalConsole& console_;
    bool& closeRequested_;
};

// The farewell on the window's text screen, as DOS leaves it, until a key, a click, a close
// or kFarewell_ms: someone who started the invitation from a menu has no terminal to read it.
void showFarewell(Window& window, std::string_view text) {
    const Uint32 end = SDL_GetTicks() + kFarewell_ms;
    presentText(window, text);
    for (;;) {
        const auto left = static_cast<Sint32>(end - SDL_GetTicks());
        if (left <= 0) return;
        // Polled: a wait would leave SDL a window to wake that is gone once this returns.
        SDL_Event e;
        if (SDL_PollEvent(&e) == 0) {
            SDL_Delay(static_cast<Uint32>(std::min<Sint32>(left, 10)));
            continue;
        }
        switch (e.type) {
        case SDL_QUIT:
        case SDL_MOUSEBUTTONDOWN: return;
        case SDL_KEYDOWN:
            if (e.key.repeat == 0) return;
            break;
        case SDL_WINDOWEVENT: presentText(window, text); break;
        default: break;
        }
    }
}

// The sound chip on the audio thread: the timer interrupt and the chip run there, and the
// chip's own rate is converted to the device's with the same converter as a render.
class AudioDevice final : public machine::InterruptFlag, public machine::AudioSink {
public:
    AudioDevice(machine::Machine& m, ResampleQuality quality)
        : machine_(m), timeline_(m.pit, m.vectors, m.gf1.get()), quality_(quality) {
        biosTimer_ = m.vectors.vector(machine::InterruptTable::kTimer);
    }
    ~AudioDevice() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
    }

    bool open() {
        SDL_AudioSpec want{};
        want.freq = kDeviceRate_hz;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = kDeviceBufferFrames;
        want.callback = &AudioDevice::callback;
        want.userdata = this;
        // Only the rate may differ: the converter delivers 16-bit stereo at any rate.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device_ == 0) return false;
        resampler_ = std::make_unique<Resampler>(static_cast<std::uint32_t>(have_.freq), quality_);
        return resampler_->ok();
    }

    // Interrupts disabled: the audio thread is held off.
    void disable() override { SDL_LockAudioDevice(device_); }
    // The audio thread runs exactly while the player's timer handler is installed, so
    // start-up and shutdown may touch the chip from the main thread.
    void enable() override {
        const bool playerInstalled = machine_.vectors.vector(machine::InterruptTable::kTimer) != biosTimer_;
        SDL_PauseAudioDevice(device_, playerInstalled ? 0 : 1);
        SDL_UnlockAudioDevice(device_);
    }

    void consume(std::span<const std::int16_t> interleaved, std::uint32_t rate_hz) override {
        resampler_->process(interleaved, rate_hz, ready_);
    }

private:
    static void callback(void* userdata, Uint8* out, int length) {
        auto* self = static_cast<AudioDevice*>(userdata);
        const auto wanted = static_cast<std::size_t>(length) / sizeof(std::int16_t);
        // Chip frames in slices of about a millisecond until the device's buffer can be filled.
        for (int guard = 0; guard < 1000 && self->ready_.size() - self->taken_ < wanted; ++guard) {
            self->timeline_.produceFrames(32, self);
        }
        const std::size_t got = std::min(wanted, self->ready_.size() - self->taken_);
        std::memcpy(out, self->ready_.data() + self->taken_, got * sizeof(std::int16_t));
        if (got < wanted)
            SDL_memset(out + got * sizeof(std::int16_t), 0, (wanted - got) * sizeof(std::int16_t));
        self->taken_ += got;
        // What was played goes once it is most of the buffer, so the copy stays small.
        if (self->taken_ * 2 > self->ready_.size()) {
            self->ready_.erase(self->ready_.begin(),
                               self->ready_.begin() + static_cast<std::ptrdiff_t>(self->taken_));
            self->taken_ = 0;
        }
    }

    machine::Machine& machine_;
    machine::AudioTimeline timeline_;
    ResampleQuality quality_;
    machine::InterruptHandler* biosTimer_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec have_{};
    std::unique_ptr<Resampler> resampler_;
    std::vector<std::int16_t> ready_;  // converted samples at the device's rate
    std::size_t taken_ = 0;            // of ready_, already handed to the device
};

// With kTraceVariable set: what a pass changed, for tests that drive the window from outside.
class PassTrace final : public shell::PassMonitor {
public:
    void watch(const shell::Invitation* invitation) { invitation_ = invitation; }
    bool passBegins(std::uint32_t) override { return true; }
    void passEnds(std::uint32_t pass) override {
        if (invitation_ == nullptr) return;
        const shell::InvitationView view = invitation_->view();
        const screen::TextBuffer& text = view.text;
        const shell::InputState& input = view.input;
        const std::array<int, 7> now{text.scrollOffset, text.maxScroll, text.currentPage, text.languageOffset,
                                     input.mouseX,      input.mouseY,   input.dragging};
        if (now == shown_) return;
        shown_ = now;
        std::fprintf(stderr, "pass %u scroll %d max %d page %d language %d pointer %d %d drag %d\n", pass,
                     now[0], now[1], now[2], now[3], now[4], now[5], now[6]);
        std::fflush(stderr);
    }

private:
    const shell::Invitation* invitation_ = nullptr;
    std::array<int, 7> shown_{-1, -1, -1, -1, -1, -1, -1};
};

}  // namespace

int runWindow(const RunOptions& options) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "meghivo: cannot open a display: %s (try --headless)\n", SDL_GetError());
        return 1;
    }
    // Without a display SDL falls back to a driver that draws nowhere: nobody could see the
    // window or press the key the no-card notice waits for. Only an explicit choice gets one.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
        if (chosen == nullptr || std::strstr(chosen, driver) == nullptr) {
            std::fprintf(stderr, "meghivo: cannot open a display: none found (try --headless)\n");
            SDL_Quit();
            return 1;
        }
    }
    bool soundWanted = !options.noSound;
    if (soundWanted && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "meghivo: cannot open the host's audio (%s): playing without sound\n",
                     SDL_GetError());
        soundWanted = false;
    }

    TerminalConsole console(stdout);
    bool closeRequested = false;
    machine::MachineConfig config;
    config.ownPath = ownExecutablePath();
    config.mouseDriverInstalled = !options.noMouse;
    if (soundWanted)
        config.cardPort = options.cardPort;
    else
        config.cardPort.reset();

    // The card is there only when the device opens; the machine is rebuilt without it if not.
    std::unique_ptr<machine::Machine> machinePtr;
    std::unique_ptr<Window> window;
    std::unique_ptr<WindowKeyWait> keyWait;
    std::unique_ptr<AudioDevice> audio;
    for (int attempt = 0; attempt < 2; ++attempt) {
        machinePtr = std::make_unique<machine::Machine>(config, console);
        window = std::make_unique<Window>(*machinePtr, options.fullscreen);
        keyWait = std::make_unique<WindowKeyWait>(*window, console, closeRequested);
        machinePtr->bios.setKeyWait(keyWait.get());
        if (!config.cardPort) break;
        audio = std::make_unique<AudioDevice>(*machinePtr, options.quality);
        if (audio->open()) break;
        // The program then says there is no card, which alone would not tell why.
        std::fprintf(stderr, "meghivo: cannot open the host's audio device (%s): playing without sound\n",
                     SDL_GetError()[0] != '\0' ? SDL_GetError() : "no reason given");
        audio.reset();
        config.cardPort.reset();
    }
    machine::Machine& m = *machinePtr;
    if (audio) m.vectors.setInterruptFlag(audio.get());

    WallFrameClock clock(*window, closeRequested);
    m.vga.setFrameClock(&clock);

    shell::InvitationOptions invitationOptions;
    prepareModule(options, invitationOptions);
    PassTrace trace;
    if (environmentFlag(kTraceVariable)) invitationOptions.monitor = &trace;
    int code = 0;
    {
        shell::Invitation invitation(m, std::move(invitationOptions));
        trace.watch(&invitation);
        window->followInput(&invitation.view().input);
        if (!invitation.startUp()) {
            code = m.dos.exitCode().value_or(0);
        } else if (!window->open()) {
            std::fprintf(stderr, "meghivo: cannot open a window: %s (try --headless)\n", SDL_GetError());
            code = 1;
        } else {
            if (closeRequested) m.keyboardSends(shell::kScanEsc);
            // The farewell is what the program prints once it is back in text mode.
            const std::size_t graphicsFrom = console.transcript().size();
            invitation.frameLoop();
            invitation.shutDown();
            code = m.dos.exitCode().value_or(0);
            audio.reset();
            if (!closeRequested)
                showFarewell(*window, std::string_view(console.transcript()).substr(graphicsFrom));
        }
        audio.reset();
    }
    window.reset();
    SDL_Quit();
    return code;
}

}  // namespace meghivo::host
