// meghivo: the Bitfalva Party invitation.
//
// With no options it runs in a window exactly as the original did. Every option is
// documented here, where it is parsed, and in --help.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "host/console.h"
#include "host/front_end.h"
#include "host/render.h"
#include "host/loadable.h"

namespace {

// Printed below the options by app.footer; the events themselves are read by parseScript in the
// headless front end, so a change to the format must be made there as well.
constexpr const char* kScriptHelp = R"(
Script format (--script FILE, headless): one event a line, '#' starts a comment.
  <pass> key <esc|up|down|0xNN> <down|up>
                      a key, scan code set 1 as the keyboard sends it
  <pass> move <x> <y> the mouse to x 0..639, y 0..200 (driver clamps)
  <pass> button <left|right> <down|up>
  <pass> wheel <notches>
                      the wheel, positive towards the user (down the page)
Events of pass N take effect before pass N reads its input; pass 0 is the first
pass of the frame loop. Example: '100 key esc down' leaves after 181 passes.)";

// --help in 80 columns: descriptions wrapped at word ends, and an option's default at the end
// of its description rather than glued to its value's name.
class HelpFormatter final : public CLI::Formatter {
public:
    // A description line gets kWidth - kLeft = 50 characters.
    static constexpr std::size_t kWidth = 80;
    static constexpr std::size_t kLeft = 30;
    HelpFormatter() { column_width(kLeft); }

    // Removes "=" followed by the default from the left column, so "PORT=0x220" is shown as
    // "PORT"; make_option_desc puts the default at the end of the description instead.
    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string opts = CLI::Formatter::make_option_opts(opt);
        const std::string shown = "=" + opt->get_default_str();
        // Only with a captured default: otherwise the search string is a bare "=" and would cut
        // the first "=" found.
        if (const auto at = opts.find(shown); !opt->get_default_str().empty() && at != std::string::npos)
            opts.erase(at, shown.size());
        return opts;
    }

    // Greedy wrap: the text is split on whitespace and refilled, so its own spacing and line
    // breaks are lost, and a word longer than 50 characters stays whole on a line of its own.
    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string text = opt->get_description();
        if (!opt->get_default_str().empty()) text += " (default: " + opt->get_default_str() + ")";
        std::istringstream words(text);
        std::string line, wrapped, word;
        while (words >> word) {
            // Example: a line of 47 characters, a space and a 3-letter word make 51, over 50, so
            // the word starts the next line.
            if (!line.empty() && line.size() + 1 + word.size() > kWidth - kLeft) {
                wrapped += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        return wrapped + line;
    }
};

}  // namespace

// Parses into RunOptions and a few locals, checks the combinations CLI11 cannot, then takes one
// path: --render, headless or the window. Usage errors return 2, a part that cannot load or a
// format problem in running returns 1, otherwise the run's own code.
int main(int argc, char** argv) {
    using meghivo::host::RunOptions;
    RunOptions options;
    bool headless = false;
    // Kept as text so IsMember can compare exact spellings; turned into a number only after
    // parsing.
    std::string cardPort = "0x220";
    std::string render;
    double seconds = 0;
    // Zero stands for no limit: the validator refuses 0, so only the default can be 0.
    std::uint32_t maxPasses = 0;

    std::string title = "meghivo - the Bitfalva Party invitation";
#ifndef MEGHIVO_WITH_SDL
    // The notes go into the title, so --help shows what this build lacks.
    title += "\n(built without a window: --headless and --render only)";
#endif
#ifndef MEGHIVO_WITH_FFMPEG
    title += "\n(built without video: no --video)";
#endif
    CLI::App app{title, "meghivo"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.footer(kScriptHelp);
    app.set_version_flag("--version", std::string("meghivo ") + MEGHIVO_VERSION);
    bool quiet = false;
    // Read into a local and copied to options.quiet and RenderOptions after parsing.
    app.add_flag("-q,--quiet", quiet,
                 "No progress line for --render or --video and no console text from a headless run");
    // Both front ends.
    app.add_flag("--fullscreen", options.fullscreen, "Start in fullscreen (Alt+Enter toggles)");
    app.add_flag("--no-sound", options.noSound, "No sound card: the invitation says so and runs silently");
    app.add_flag("--no-mouse", options.noMouse, "No mouse driver: the invitation says so and ends");
    app.add_option("--card-port", cardPort, "Base port of the emulated sound card")
        ->check(CLI::IsMember({"0x210", "0x220", "0x230", "0x240", "0x250", "0x260"}))
        ->type_name("PORT")
        ->capture_default_str();
    app.add_option("--module", options.modulePath,
                   "Play this ProTracker module (the whole file) instead of our own")
        ->type_name("FILE");
    // Headless.
    app.add_flag("--headless", headless,
                 "No window and no devices: virtual clocks, as fast as the CPU allows");
    app.add_option("--script", options.scriptPath, "Scripted input for a headless run (format below)")
        ->type_name("FILE");
    app.add_option("--frames-dir", options.framesDir, "Write pass-NNNNN.png of the screen after every pass")
        ->type_name("DIR");
    // The text is parsed with from_chars, which takes no sign, spaces or base prefix, so "-1", "
    // 5" and "0x10" are refused with a message naming the text, and values past 4294967295 fail as
    // out of range.
    app.add_option("--max-passes", maxPasses, "Stop a headless run after this many passes")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                std::uint32_t n = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                // Accepted only when every character was consumed and the number is at least 1.
                if (ec == std::errc() && end == text.data() + text.size() && n >= 1) return {};
                return "a whole number of passes from 1 to 4294967295, not '" +
                       meghivo::host::printable(text) + "'";
            },
            "", "passes"))
        ->type_name("N");
    app.add_option("--audio-out", options.audioOut,
                   "Write what a listener would hear to this file; the extension picks the format: .wav "
                   "(16-bit PCM), .flac, .ogg (Vorbis), .opus or .mp3")
        ->type_name("FILE");
#ifdef MEGHIVO_WITH_FFMPEG
    // Still declared without FFmpeg, so --video is recognised and refused after parsing with a
    // clear line rather than as an unknown option.
    app.add_option("--video", options.video,
                   "Write the headless run as a video with its sound, each new screen at its retrace; the "
                   "extension picks the kind: .mkv (FFV1 and FLAC, lossless, 640x200 shown at 4:3), .mp4 "
                   "(H.264 and AAC) or .webm (VP9 and Opus), both 1440x1080")
        ->type_name("FILE");
#else
    app.add_option("--video", options.video, "Not in this build: it was built without FFmpeg")
        ->type_name("FILE");
#endif
    // Only the range is checked here; whether the chosen file format's encoder takes the rate is
    // checked after parsing.
    app.add_option(
           "--rate", options.rate_hz,
           "Output sample rate in Hz for --audio-out, --video and --render. 30870, the chip's own rate "
           "with the program's 20 voices, writes the chip's samples untouched, with no converter")
        ->check(CLI::Range(8000u, 192000u))
        ->type_name("HZ")
        ->capture_default_str();
    // The name is captured as the shown default and mapped to a quality after parsing.
    std::string resampler = "medium";
    app.add_option("--resampler", resampler,
                   "Converter from the chip's rate to --rate: quick (cubic, audible images), low, "
                   "medium, high (20-bit) or very-high (28-bit), all libsoxr's but medium, which is our "
                   "own 16-bit filter where the two rates have a small ratio (as 30870 and 48000 do). The "
                   "output is 16-bit: medium's error against very-high (0.4-0.5 LSB RMS) is the size of "
                   "the output's own rounding (0.29), so high's finer filter only costs time")
        ->check(CLI::IsMember({"quick", "low", "medium", "high", "very-high"}))
        ->type_name("LEVEL")
        ->capture_default_str();
    // Offline music rendering.
    app.add_option("--render", render,
                   "Render the music alone to this file, offline, as fast as the CPU allows; formats as "
                   "for --audio-out, '-' writes WAV to standard output")
        ->type_name("FILE");
    app.add_option("--seconds", seconds, "Length of --render in seconds")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double v = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                // "nan" and "inf" parse but fail the range comparisons, and zero is refused, which
                // is what lets seconds <= 0 later mean the option was not given.
                if (ec == std::errc() && end == text.data() + text.size() && v > 0 && v <= 86400) return {};
                return "a number of seconds above 0 and up to 86400, not '" + meghivo::host::printable(text) +
                       "'";
            },
            "", "seconds"))
        ->type_name("S");

    // CLI11 reports help and version as exceptions; app.exit prints them and gives their exit
    // code. Any other parse error prints its message and a usage line and returns 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "meghivo: %s\n", e.what());
        std::fprintf(
            stderr,
            "usage: meghivo [--headless [--script FILE] [--frames-dir DIR] [--max-passes N] "
            "[--audio-out FILE] [--video FILE]] [--render FILE --seconds S] [--module FILE] [--rate HZ] "
            "[--resampler LEVEL] [--no-sound] [--no-mouse] [--fullscreen] [--card-port PORT] [-q]; see "
            "--help\n");
        return 2;
    }
    // The text is one of the six IsMember spellings, so base 16 accepts its "0x" prefix: "0x220"
    // gives 544.
    options.cardPort = static_cast<std::uint16_t>(std::stoul(cardPort, nullptr, 16));
    options.quiet = quiet;
    // Only a positive value becomes a limit; 0 leaves the option empty.
    if (maxPasses != 0) options.maxPasses = maxPasses;
    // value_or falls back to the default quality if the name is not recognised.
    options.quality =
        meghivo::host::resampleQualityNamed(resampler).value_or(meghivo::host::kDefaultResampleQuality);

    auto usageError = [](const std::string& message) {
        std::fprintf(stderr, "meghivo: %s; see --help\n", message.c_str());
        return 2;
    };
    // The --render file and the --audio-out file pass the same checks; no --audio-out gives a null
    // entry and no --render an empty name, both skipped.
    for (const std::string* file : {&render, options.audioOut ? &*options.audioOut : nullptr}) {
        if (file == nullptr || file->empty()) continue;
        if (!meghivo::host::knownAudioExtension(*file)) {
            return usageError("'" + meghivo::host::printable(*file) +
                              "': unknown audio format; the file name must end in " +
                              meghivo::host::kAudioExtensions);
        }
        // A rate the format's encoder does not take, refused before anything is written.
        if (const auto problem = meghivo::host::audioFormatProblem(*file, options.rate_hz))
            return usageError("'" + meghivo::host::printable(*file) + "': " + *problem);
    }
    // Comparing the optional with "-" is false when --audio-out was not given.
    if (options.audioOut == "-")
        return usageError("--audio-out cannot write to standard output; --render can");
#ifndef MEGHIVO_WITH_FFMPEG
    if (options.video) return usageError("this build has no video (built without FFmpeg)");
#endif
    if (!render.empty()) {
        if (seconds <= 0) return usageError("--render needs --seconds S");
        // Example: --seconds 0.00001 at 48000 Hz is 0.48 samples, rounded to 0 and refused;
        // 0.00002 is 0.96, rounded to 1 and accepted.
        if (std::llround(seconds * options.rate_hz) < 1) {
            char what[96];
            std::snprintf(what, sizeof what, "--seconds %g is shorter than one sample at %u Hz", seconds,
                          static_cast<unsigned>(options.rate_hz));
            return usageError(what);
        }
        // The render returns before any headless option would be used, so these are refused
        // instead of ignored.
        if (headless || options.scriptPath || options.framesDir || options.audioOut || options.video) {
            return usageError(
                "--render runs alone, without --headless, --script, --frames-dir, --audio-out or --video");
        }
        // Only a terminal is refused; a redirect to a file or a pipe goes through.
        if (render == "-" && isatty(STDOUT_FILENO) != 0)
            return usageError(
                "--render - writes binary audio, not for a terminal: send it to a file or a pipe");
        meghivo::host::RenderOptions r;
        r.outputPath = render;
        r.seconds = seconds;
        r.modulePath = options.modulePath;
        r.rate_hz = options.rate_hz;
        r.cardPort = options.cardPort;
        r.quality = options.quality;
        r.quiet = quiet;
        return meghivo::host::renderAudio(r);
    }
    // Reached only without --render, where --seconds would have no effect.
    if (seconds > 0) return usageError("--seconds goes with --render");
    // These options act only in runHeadless, so without --headless they are refused.
    if (!headless &&
        (options.scriptPath || options.framesDir || options.maxPasses || options.audioOut || options.video)) {
        return usageError("--script, --frames-dir, --max-passes, --audio-out and --video need --headless");
    }
    // A run without an end would write forever.
    if (options.video && !options.scriptPath && !options.maxPasses)
        return usageError("--video needs --script FILE or --max-passes N to end the run");
#ifndef MEGHIVO_WITH_SDL
    if (!headless) return usageError("this build has no window: use --headless or --render");
#endif
    // The window and the video are loaded only now, by the run that needs them.
    const std::string self = meghivo::host::ownExecutablePath();
    // Stays null unless --video was given; runHeadless refuses --video with a null part.
    const meghivo::host::VideoPart* video = nullptr;
    if (options.video) {
        // The video part is loaded only when asked for; a failure is reported with loadPart's
        // reason and exits 1, not as a usage error.
        const auto loaded = meghivo::host::loadVideoPart(self);
        if (loaded.part == nullptr) {
            std::fprintf(stderr, "meghivo: %s\n", loaded.problem.c_str());
            return 1;
        }
        video = loaded.part;
        // The format check comes from the loaded part, so it can only run after loading; a refusal
        // is a usage error.
        if (const auto problem = video->formatProblem(*options.video, options.rate_hz))
            return usageError("'" + meghivo::host::printable(*options.video) + "': " + *problem);
    }
    // The headless path returns here, so the window part is never loaded for it.
    if (headless) return meghivo::host::runHeadless(options, video);
    // A missing or refused window part prints the line naming the file and what works without it,
    // and exits 1.
    const auto window = meghivo::host::loadWindowPart(self);
    if (window.part == nullptr) {
        std::fprintf(stderr, "meghivo: %s\n", window.problem.c_str());
        return 1;
    }
    // The window front end's own exit code is the program's.
    return window.part->run(options);
}
