// The browser front end: the same machine and program as natively, compiled to WebAssembly.
// The program's blocking frame loop stays as it is: when the beam's next edge lies ahead of
// real time the frame clock sleeps, and Asyncify hands the thread back to the browser meanwhile.
// Emulated time is the audio timeline's, so interrupts, chip frames and VGA frames keep the
// order they have headless; real time only decides how far ahead of the listener it may run.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "data/embedded.h"
#include "data/page_charset.h"
#include "host/console.h"
#include "host/shown_screen.h"
#include "host/frame_clock.h"
#include "host/front_end.h"
#include "host/hand.h"
#include "host/module_check.h"
#include "host/script.h"
#include "machine/audio_timeline.h"
#include "machine/machine.h"
#include "screen/text_window.h"
#include "shell/invitation.h"

namespace meghivo::data {
extern const std::uint8_t module_mod[];
extern const std::size_t module_mod_size;
}  // namespace meghivo::data

// The page's side, in glue.js.
EM_JS(void, js_present, (const std::uint8_t* rgba, int width, int height, double due_s),
      { Module.meghivo.present(rgba, width, height, due_s); });
EM_JS(void, js_audio, (const std::int16_t* interleaved, int frames, int rate_hz),
      { Module.meghivo.audio(interleaved, frames, rate_hz); });
EM_JS(double, js_clock, (), { return Module.meghivo.clock(); });
// Sleeps up to ms, handing the thread to the browser; input from the page ends it early.
EM_ASYNC_JS(void, js_wait, (int ms), { await Module.meghivo.wait(ms); });
EM_JS(int, js_next_event, (int* out), { return Module.meghivo.nextEvent(out); });
EM_JS(void, js_console, (const char* utf8, int length),
      { Module.meghivo.console(UTF8ToString(utf8, length)); });
EM_JS(void, js_notice, (const char* utf8), { Module.meghivo.notice(UTF8ToString(utf8)); });
EM_JS(void, js_captured, (int pass, const std::uint8_t* rgba, int width, int height),
      { Module.meghivo.captured(pass, rgba, width, height); });
EM_JS(void, js_finished, (int code), { Module.meghivo.finished(code); });
EM_JS(void, js_restarted, (), { Module.meghivo.restarted(); });
EM_JS(void, js_pass, (int pass), { Module.meghivo.passes = pass + 1; });
EM_JS(void, js_view, (int scroll, int page, int language, int dragging), {
    Module.meghivo.view = {scroll, page, language, dragging};
});
EM_JS(void, js_page_shown, (int entry, const char* utf8),
      { Module.meghivo.pageShown(entry, UTF8ToString(utf8)); });
EM_JS(void, js_drop_notice, (const char* utf8), { Module.meghivo.dropNotice(UTF8ToString(utf8)); });
EM_JS(void, js_module_refused, (const char* problem),
      { Module.meghivo.moduleRefused(UTF8ToString(problem)); });
EM_JS(void, js_module_chosen, (const char* name, const char* title),
      { Module.meghivo.moduleChosen(UTF8ToString(name), UTF8ToString(title)); });

namespace meghivo::host::web {

namespace {

// Our own executable in the browser's file system: only its tail, the module, is ever read.
constexpr const char* kOwnPath = "/meghivo.exe";
// How far emulated time runs ahead of the audio clock: the sound queued in the page, which
// must outlast the browser's audio device period and a late timer. While the screen stands
// still the emulation runs up to kLead_s ahead, then sleeps until only kRefill_s is left: a
// few wake-ups a second, each handing the page one long batch of sound.
constexpr double kLead_s = 0.22;
constexpr double kRefill_s = 0.12;
// A changed screen is shown this far ahead of its sound at the earliest: a run that makes one
// sleeps until then, so a fade or a scroll starting in a long run is shown at the display's
// pace, not all at once. After input the screen leads by as much as the emulation did when it
// took the input (its effect is shown at once), and comes back to this a little each screen,
// or at once when the screen stands still.
constexpr double kShowLead_s = kRefill_s;
// Input wakes the emulation and lets it run this many beam edges without waiting: a pass reads
// the mouse and the key it uses in the next one (the pointer drawn, the text scrolled), so two
// passes and the retrace after them bring its effect on screen at once.
constexpr int kUrgentEdges = 5;
// ...but never further ahead of the audio clock than this.
constexpr double kUrgentLead_s = kLead_s + 0.04;
// A screen shown at a larger lead than the usual comes back by this much a screen: the
// picture runs a few percent slow for a moment after input.
constexpr double kCatchUp_s = 0.002;
// A screen that stood still this long (two frames) has no pace to keep: the next change is
// shown at the usual lead again.
constexpr double kPause_s = 0.03;
// Input counts as waiting for its effect this long at most (input with none, such as a move
// within the same pixel, must not hold the emulation at its furthest lead for long).
constexpr double kAwaited_s = 0.06;
// Sound goes to the page in batches of at least this much, unless the page would hold less
// than kAudioLow_s by the end of a sleep: a device period of the browser's, and a late timer.
constexpr double kAudioBatch_s = 0.05;
constexpr double kAudioLow_s = 0.08;
// Behind real time by more than this (a stalled or throttled page): skip, do not catch up.
constexpr double kMaxLag_s = 0.25;
// Test mode gives the page a turn every this many passes.
constexpr std::uint32_t kTestPassesPerTurn = 32;

// The page's input events, as glue.js queues them: the kind, then up to five numbers.
//   Key: the byte the keyboard sends.
//   Move: column and row on the screen; the vertical travel since the last move and the
//     picture's height, both in thousandths of a CSS pixel (a finger's travel reversed).
//   Button: the driver's button bit, down (1) or up (0), and 1 when a finger made it.
//   Wheel: thousandths of the amount turned, towards the user; 0 pixels or 1 lines.
enum Event : int { None = 0, Key = 1, Move = 2, Button = 3, ModuleDropped = 4, Wheel = 5 };
constexpr int kEventInts = 6;

struct WebOptions {
    bool test = false;
    bool noSound = false;
    // The page found no working audio: run as on a PC without the card, the page having said
    // why, so the no-card notice does not wait for a key.
    bool silent = false;
    bool noMouse = false;
    std::string script;
    std::set<std::uint32_t> captures;
};

bool writeOwnExecutable() {
    std::FILE* f = std::fopen(kOwnPath, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data::module_mod, 1, data::module_mod_size, f) == data::module_mod_size;
    return std::fclose(f) == 0 && ok;
}

// The visible screen as RGBA bytes for the canvas.
class Screen {
public:
    explicit Screen(const machine::Vga& vga) : vga_(vga) {}
    const std::uint8_t* rgba() {
        vga_.toRgb(pixels_.data());
        for (std::size_t i = 0; i < pixels_.size(); ++i) {
            const std::uint32_t p = pixels_[i];
            bytes_[4 * i] = static_cast<std::uint8_t>(p >> 16);
            bytes_[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
            bytes_[4 * i + 2] = static_cast<std::uint8_t>(p);
            bytes_[4 * i + 3] = 0xFF;
        }
        return bytes_.data();
    }
    // True when the screen differs from the one the page shows: it is then the one shown.
    bool changed() { return shown_.changed(vga_); }
    // Hands the screen to the page, made at emulated time due_s.
    void send(double due_s) { js_present(rgba(), machine::Vga::kWidth, machine::Vga::kHeight, due_s); }

private:
    const machine::Vga& vga_;
    std::vector<std::uint32_t> pixels_ =
        std::vector<std::uint32_t>(machine::Vga::kWidth * machine::Vga::kHeight);
    std::vector<std::uint8_t> bytes_ =
        std::vector<std::uint8_t>(machine::Vga::kWidth * machine::Vga::kHeight * 4);
    ShownScreen shown_;
};

// Tells the page which text page is on show, as text it can offer to screen readers and to
// the browser's search: once at the start and again at each change of topic or language
// (the title is the same in both).
class PageMirror {
public:
    void follow(const screen::TextBuffer* text) { text_ = text; }
    void update() {
        if (text_ == nullptr) return;
        const unsigned entry = screen::pageEntry(*text_);
        if (entry == entry_) return;
        entry_ = entry;
        js_page_shown(static_cast<int>(entry), data::pageText(data::page(entry)).c_str());
    }

private:
    const screen::TextBuffer* text_ = nullptr;
    unsigned entry_ = ~0u;
};

// A module's title: its first 20 bytes up to a NUL, control bytes as spaces, trimmed.
std::string moduleTitle(const std::string& path) {
    char bytes[20] = {};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        const std::size_t got = std::fread(bytes, 1, sizeof bytes, f);
        std::fclose(f);
        std::fill(bytes + got, bytes + sizeof bytes, '\0');
    }
    std::string title(bytes, strnlen(bytes, sizeof bytes));
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    const auto first = title.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return cp437ToUtf8(title.substr(first, title.find_last_not_of(' ') + 1 - first));
}

class PageConsole final : public machine::Console {
public:
    void write(std::string_view cp437) override {
        const std::string utf8 = cp437ToUtf8(cp437);
        js_console(utf8.c_str(), static_cast<int>(utf8.size()));
    }
};

// Gathers the chip's frames and hands them to the page in one batch each time the emulation
// sleeps: a message per timer interrupt would cost the page more than the emulation does.
class AudioToPage final : public machine::AudioSink {
public:
    void consume(std::span<const std::int16_t> interleaved, std::uint32_t rate_hz) override {
        if (rate_hz != rate_hz_) flush();
        rate_hz_ = rate_hz;
        pending_.insert(pending_.end(), interleaved.begin(), interleaved.end());
        if (pending_.size() >= kMaxPendingSamples) flush();
    }
    void flush() {
        if (pending_.empty()) return;
        js_audio(pending_.data(), static_cast<int>(pending_.size() / 2), static_cast<int>(rate_hz_));
        pending_.clear();
    }
    // Seconds of sound gathered and not yet handed over.
    double pending_s() const {
        return rate_hz_ == 0 ? 0 : static_cast<double>(pending_.size() / 2) / rate_hz_;
    }

private:
    static constexpr std::size_t kMaxPendingSamples = 2 * 16384;
    std::vector<std::int16_t> pending_;
    std::uint32_t rate_hz_ = 0;
};

// Input from the page, taken at the frame clock's polls: between two polls the program runs
// undisturbed, as between two event pumps in the window.
class PageInput {
public:
    // drops counts the files dropped on the page over every run.
    PageInput(machine::Machine& m, unsigned& drops) : machine_(m), drops_(drops) {}

    // The input the program reads, to know when it drags: the drag reads relative motion.
    void followInput(const shell::InputState* input) { input_ = input; }

    // Returns the module file dropped on the page, if one came and passed the check.
    std::optional<shell::ModuleSource> drain() {
        std::optional<shell::ModuleSource> dropped;
        int e[kEventInts];
        while (js_next_event(e) != None) {
            ++taken_;
            switch (e[0]) {
            case Key: presses_.key(static_cast<std::uint8_t>(e[1])); break;
            case Move: move(e); break;
            case Button: presses_.button(e[1], e[2] != 0); break;
            case Wheel:
                machine_.mouse.turnWheel(e[2] == 0 ? wheel_.pixels(e[1] / 1000.0)
                                                   : wheel_.lines(e[1] / 1000.0));
                break;
            case ModuleDropped: dropped = checkDropped(); break;
            default: break;
            }
        }
        presses_.deliver(machine_, js_clock());
        return dropped;
    }

    // Events taken from the page so far.
    std::uint64_t taken() const { return taken_; }

private:
    // Outside a drag the driver's pointer is where the host pointer is. During one the driver
    // counts the host pointer's travel, wherever it is, as the window does: a page cannot move
    // the host pointer back to row 100 where the program pins the driver's.
    void move(const int* e) {
        if (input_ != nullptr && input_->dragging != 0) {
            if (e[4] > 0) machine_.mouse.moveBy(0, drag_.rows(e[3], e[4]));
            return;
        }
        drag_.reset();
        machine_.mouse.moveTo(e[1], e[2]);
    }

    // The page leaves the dropped file alone in its folder, under its own name.
    std::optional<shell::ModuleSource> checkDropped() {
        std::error_code ec;
        std::filesystem::directory_iterator files("/dropped", ec);
        if (ec || files == std::filesystem::directory_iterator()) return std::nullopt;
        const std::filesystem::path path = files->path();
        const std::string name = path.filename().string();
        // The same check as --module natively: refused files leave our music playing, and
        // leave nothing behind in memory.
        ModuleCheck check = checkModuleFile(path.string());
        if (check.playable && check.size_bytes > kLargestModule_bytes) {
            check.playable = false;
            check.problem = "larger than any module";
        }
        if (!check.playable) {
            js_drop_notice((name + ": " + check.problem + "; the invitation keeps its own music").c_str());
            std::filesystem::remove(path, ec);
            return std::nullopt;
        }
        if (check.missing_bytes != 0) js_drop_notice(check.line(name).c_str());
        // Kept under a name of its own: a later drop must not change the file being played.
        const std::string kept = "/module-" + std::to_string(++drops_) + ".mod";
        std::filesystem::rename(path, kept, ec);
        if (ec) return std::nullopt;
        js_module_chosen(name.c_str(), moduleTitle(kept).c_str());
        return shell::ModuleSource{kept, check.size_bytes};
    }
    machine::Machine& machine_;
    unsigned& drops_;
    const shell::InputState* input_ = nullptr;
    DragRows drag_;
    WheelNotches wheel_;
    PressQueue presses_;
    std::uint64_t taken_ = 0;
};

// The beam on the audio timeline, paced by real time. A poll that would see the same state
// again waits until real time allows, takes the page's input, then runs the timeline to the
// next edge; each retrace start scans the screen out, when it changed.
class PagedFrameClock final : public machine::FrameClock {
public:
    PagedFrameClock(machine::AudioTimeline& timeline, AudioToPage* sink, Screen& screen, PageInput& input)
        : timeline_(timeline), sink_(sink), screen_(screen), input_(input) {}

    bool inVerticalRetrace() override {
        bool state = beam_.inRetraceAt(timeline_.now_pit());
        if (state == lastState_) {
            const std::uint64_t edge = beam_.nextEdge_pit(timeline_.now_pit());
            pace(seconds(edge));
            timeline_.advanceTo(edge, sink_);
            state = beam_.inRetraceAt(timeline_.now_pit());
        }
        if (state && !lastState_) show(seconds(timeline_.now_pit()));
        lastState_ = state;
        return state;
    }

    std::optional<shell::ModuleSource> takeDroppedModule() { return std::exchange(dropped_, std::nullopt); }

private:
    static double seconds(std::uint64_t pit) { return static_cast<double>(pit) / FrameTiming::kPit_hz; }

    // Runs to the edge at edge_s once it is no further ahead of real time than allowed.
    void pace(double edge_s) {
        if (!started_) {
            origin_s_ = js_clock() - edge_s;
            started_ = true;
        }
        if (urgent_ > 0) --urgent_;
        for (;;) {
            const double ahead_s = poll(edge_s);
            if (edge_s - lastShown_s_ > kPause_s) showLead_s_ = kShowLead_s;
            // Never sleeping below the screen's lead: frames made from there would all be due.
            const double refill_s = std::max(kRefill_s, showLead_s_);
            const double lead_s = std::min(refill_s + (kLead_s - kRefill_s), kUrgentLead_s);
            if (ahead_s <= (running_ ? lead_s : refill_s)) {
                running_ = true;
                return;
            }
            // Input whose effect is not on screen yet: run on as real time allows, not from
            // the refill mark, however many passes the program takes to show it.
            const bool awaited = urgent_ > 0 || (inputSinceShown_ && edge_s - inputAt_s_ < kAwaited_s);
            if (awaited && ahead_s <= kUrgentLead_s) return;
            running_ = false;
            sleep(ahead_s, awaited ? kUrgentLead_s : refill_s);
        }
    }

    // A changed screen made at now_s goes to the page when it is due: input's effect at once.
    void show(double now_s) {
        if (!screen_.changed()) return;
        if (now_s - lastShown_s_ > kPause_s) showLead_s_ = kShowLead_s;
        for (;;) {
            const double ahead_s = poll(now_s);
            if (inputSinceShown_) showLead_s_ = std::clamp(ahead_s, showLead_s_, kUrgentLead_s);
            if (ahead_s <= showLead_s_) break;
            sleep(ahead_s, showLead_s_);
        }
        inputSinceShown_ = false;
        lastShown_s_ = now_s;
        // Back towards the usual lead a little each screen, so later input has room to run.
        showLead_s_ = std::max(kShowLead_s, showLead_s_ - kCatchUp_s);
        screen_.send(now_s + origin_s_);
    }

    // Takes the page's input and tells how far emulated time t_s is ahead of real time.
    double poll(double t_s) {
        const std::uint64_t taken = input_.taken();
        if (auto path = input_.drain()) {
            // A second drop before the first plays: only the newer one is kept.
            std::error_code ec;
            if (dropped_) std::filesystem::remove(dropped_->path, ec);
            dropped_ = std::move(path);
        }
        if (input_.taken() != taken) {
            urgent_ = kUrgentEdges;
            inputSinceShown_ = true;
            inputAt_s_ = t_s;
        }
        double real_s = js_clock() - origin_s_;
        if (real_s - t_s > kMaxLag_s) {
            origin_s_ += real_s - t_s;
            real_s = t_s;
        }
        return t_s - real_s;
    }

    // Sleeps until only down_to_s is left of ahead_s, or input comes. The sound made so far
    // goes to the page in one batch, once there is enough of it or the page would run low.
    void sleep(double ahead_s, double down_to_s) {
        if (sink_ != nullptr) {
            const double pending_s = sink_->pending_s();
            if (pending_s >= kAudioBatch_s || down_to_s - pending_s < kAudioLow_s) sink_->flush();
        }
        js_wait(static_cast<int>((ahead_s - down_to_s) * 1000.0) + 1);
    }

    machine::AudioTimeline& timeline_;
    AudioToPage* sink_;
    Screen& screen_;
    PageInput& input_;
    Beam beam_;
    bool lastState_ = true;
    bool started_ = false;
    bool running_ = true;  // running up to the lead, not yet sleeping down to the refill mark
    int urgent_ = 0;       // edges still to run at once for input just taken
    double origin_s_ = 0;
    double showLead_s_ = kShowLead_s;
    bool inputSinceShown_ = false;
    double inputAt_s_ = 0;
    double lastShown_s_ = -1e9;
    std::optional<shell::ModuleSource> dropped_;
};

// The no-card notice waits for a key with a key code, or a tap on a touch screen.
class PageKeyWait final : public machine::KeyWait {
public:
    std::uint16_t waitForKey() override {
        KeyWaitRule rule;
        int e[kEventInts];
        for (;;) {
            while (js_next_event(e) != None) {
                std::optional<std::uint16_t> code;
                if (e[0] == Key) code = rule.keyboardSends(static_cast<std::uint8_t>(e[1]));
                if (e[0] == Button) code = KeyWaitRule::button(e[2] != 0, e[3] != 0);
                if (code) return *code;
            }
            js_wait(1000);  // input ends it at once
        }
    }
};

class ImmediateKey final : public machine::KeyWait {
public:
    std::uint16_t waitForKey() override { return 0x1C0D; }
};

// Real time: stops the run at the start of a pass when a module was dropped, so it can start
// again with that music.
class DropWatch final : public shell::PassMonitor {
public:
    DropWatch(PagedFrameClock& clock, PageMirror& mirror) : clock_(clock), mirror_(mirror) {}
    bool passBegins(std::uint32_t pass) override {
        js_pass(static_cast<int>(pass));
        mirror_.update();
        dropped_ = clock_.takeDroppedModule();
        return !dropped_ && !stop_;
    }
    // Ends the run at the next pass, to start again with our own music.
    void stopRun() { stop_ = true; }
    // The text's state for the page's tests, when a pass changed it.
    void passEnds(std::uint32_t) override {
        if (invitation_ == nullptr) return;
        const shell::InvitationView view = invitation_->view();
        const std::array<int, 4> now{view.text.scrollOffset, view.text.currentPage, view.text.languageOffset,
                                     view.input.dragging};
        if (now == shown_) return;
        shown_ = now;
        js_view(now[0], now[1], now[2], now[3]);
    }
    void watch(const shell::Invitation* invitation) { invitation_ = invitation; }
    const std::optional<shell::ModuleSource>& dropped() const { return dropped_; }

private:
    PagedFrameClock& clock_;
    PageMirror& mirror_;
    std::optional<shell::ModuleSource> dropped_;
    const shell::Invitation* invitation_ = nullptr;
    std::array<int, 4> shown_{-1, -1, -1, -1};
    bool stop_ = false;
};

// Test mode: scripted input at the start of a pass, as headless; the screens asked for are
// handed to the page at the end of their pass.
class ScriptedCaptures final : public shell::PassMonitor {
public:
    ScriptedCaptures(machine::Machine& m, Screen& screen, PageMirror& mirror, std::vector<ScriptEvent> events,
                     std::set<std::uint32_t> captures)
        : machine_(m), screen_(screen), mirror_(mirror), events_(std::move(events)),
          captures_(std::move(captures)) {}

    bool passBegins(std::uint32_t pass) override {
        js_pass(static_cast<int>(pass));
        mirror_.update();
        while (next_ < events_.size() && events_[next_].pass <= pass) apply(events_[next_++]);
        return true;
    }
    void passEnds(std::uint32_t pass) override {
        if (captures_.contains(pass) || captures_.contains(kLastPass)) {
            js_captured(static_cast<int>(pass), screen_.rgba(), machine::Vga::kWidth, machine::Vga::kHeight);
        }
        if (pass % kTestPassesPerTurn == kTestPassesPerTurn - 1) emscripten_sleep(0);
    }
    // Asks for every pass; the page keeps only the newest, which ends as the last one.
    static constexpr std::uint32_t kLastPass = 0xFFFFFFFF;

private:
    void apply(const ScriptEvent& e) { applyScriptEvent(machine_, e); }
    machine::Machine& machine_;
    Screen& screen_;
    PageMirror& mirror_;
    std::vector<ScriptEvent> events_;
    std::size_t next_ = 0;
    std::set<std::uint32_t> captures_;
};

machine::MachineConfig configFor(const WebOptions& options) {
    machine::MachineConfig config;
    config.ownPath = kOwnPath;
    config.mouseDriverInstalled = !options.noMouse;
    if (options.noSound || options.silent) config.cardPort.reset();
    return config;
}

int runTest(const WebOptions& options) {
    auto parsed = parseScript(options.script, "script");
    if (parsed.error) {
        js_notice(parsed.error->c_str());
        return 2;
    }
    PageConsole console;
    ImmediateKey key;
    machine::Machine machine(configFor(options), console, &key);
    machine::AudioTimeline timeline(machine.pit, machine.vectors, machine.gf1.get());
    VirtualFrameClock clock(timeline, nullptr);
    machine.vga.setFrameClock(&clock);
    Screen screen(machine.vga);
    PageMirror mirror;
    ScriptedCaptures monitor(machine, screen, mirror, std::move(parsed.events), options.captures);
    shell::InvitationOptions invitationOptions;
    invitationOptions.monitor = &monitor;
    shell::Invitation invitation(machine, std::move(invitationOptions));
    mirror.follow(&invitation.view().text);
    return invitation.run();
}

int runRealTime(const WebOptions& options) {
    PageConsole console;
    PageKeyWait pageKey;
    ImmediateKey noWait;
    machine::KeyWait& key = options.silent ? static_cast<machine::KeyWait&>(noWait) : pageKey;
    AudioToPage audio;
    std::optional<shell::ModuleSource> module;
    unsigned drops = 0;
    for (;;) {
        machine::Machine machine(configFor(options), console, &key);
        machine::AudioTimeline timeline(machine.pit, machine.vectors, machine.gf1.get());
        Screen screen(machine.vga);
        PageInput input(machine, drops);
        PagedFrameClock clock(timeline, &audio, screen, input);
        machine.vga.setFrameClock(&clock);
        PageMirror mirror;
        DropWatch watch(clock, mirror);
        shell::InvitationOptions invitationOptions;
        invitationOptions.monitor = &watch;
        invitationOptions.module = module;
        // A dropped module the loader refuses (too many patterns for DOS memory) is said, and
        // our own music comes back, as for any file refused.
        bool notLoaded = false;
        if (module) {
            invitationOptions.moduleNotLoaded = [&notLoaded, &watch](card::LoadStatus status) {
                js_module_refused(moduleLoadProblem(status).c_str());
                notLoaded = true;
                watch.stopRun();
            };
        }
        shell::Invitation invitation(machine, std::move(invitationOptions));
        mirror.follow(&invitation.view().text);
        input.followInput(&invitation.view().input);
        watch.watch(&invitation);
        const int code = invitation.run();
        if (code != shell::kExitStopped || (!watch.dropped() && !notLoaded)) return code;
        // The dropped file is the whole module, as with --module; the one it replaces goes.
        std::error_code ec;
        if (module) std::filesystem::remove(module->path, ec);
        module = watch.dropped();
        audio.flush();  // the old music's last frames go before the page drops what it queued
        js_restarted();
    }
}

std::set<std::uint32_t> parsePasses(std::string_view list) {
    std::set<std::uint32_t> passes;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        if (item == "last") {
            passes.insert(ScriptedCaptures::kLastPass);
        } else if (!item.empty()) {
            passes.insert(static_cast<std::uint32_t>(std::strtoul(std::string(item).c_str(), nullptr, 10)));
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return passes;
}

}  // namespace

}  // namespace meghivo::host::web

// The page's start screen, before the program runs: a line or two in the program's own font,
// in the picture's gold on its purple. Browsers start sound only after a click or a key.
extern "C" EMSCRIPTEN_KEEPALIVE void web_draw_start_screen() {
    constexpr int kWidth = meghivo::machine::Vga::kWidth, kHeight = meghivo::machine::Vga::kHeight;
    constexpr std::uint32_t kPurple = 0xFF59144D, kGold = 0xFF619EB2, kGrey = 0xFFD3D3D7;  // ABGR bytes
    std::vector<std::uint32_t> pixels(kWidth * kHeight, kPurple);
    const auto font = meghivo::data::font();
    const auto write = [&](std::string_view text, int top, int scale, std::uint32_t colour) {
        const int left = (kWidth - static_cast<int>(text.size()) * 8 * scale) / 2;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            for (int r = 0; r < 10 * scale; ++r) {
                const std::uint8_t bits = font[256 * (r / scale) + c];
                for (int b = 0; b < 8 * scale; ++b) {
                    const int x = left + static_cast<int>(i) * 8 * scale + b, y = top + r;
                    if ((bits >> (7 - b / scale)) & 1 && x >= 0 && x < kWidth && y < kHeight)
                        pixels[y * kWidth + x] = colour;
                }
            }
        }
    };
    write("BITFALVA PARTY", 40, 3, kGold);
    write("Click or press a key to open the invitation", 110, 1, kGold);
    write("Kattints, vagy nyomj meg egy gombot!", 130, 1, kGrey);
    js_present(reinterpret_cast<const std::uint8_t*>(pixels.data()), kWidth, kHeight, 0);
}

// The page refuses a larger dropped file before reading it.
extern "C" EMSCRIPTEN_KEEPALIVE unsigned web_largest_module_bytes() {
    return meghivo::host::kLargestModule_bytes;
}

// Arguments from the page: --test, --no-sound, --silent, --no-mouse, --script=TEXT,
// --capture=N,N,last.
int main(int argc, char** argv) {
    using namespace meghivo::host::web;
    WebOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--test")
            options.test = true;
        else if (arg == "--no-sound")
            options.noSound = true;
        else if (arg == "--silent")
            options.silent = true;
        else if (arg == "--no-mouse")
            options.noMouse = true;
        else if (arg.starts_with("--script="))
            options.script = arg.substr(9);
        else if (arg.starts_with("--capture="))
            options.captures = parsePasses(arg.substr(10));
    }
    if (!writeOwnExecutable()) {
        js_notice("cannot set up the program's file");
        js_finished(1);
        return 1;
    }
    const int code = options.test ? runTest(options) : runRealTime(options);
    js_finished(code);
    return code;
}
