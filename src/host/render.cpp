/*
 * Renders the module's music alone into an audio file. The module comes either from a file named
 * on the command line or from the tail of our own executable, and it is checked before anything
 * starts. The length and, for WAV output, the file's size are then checked, the music box is
 * started and an output sink is opened. The timeline is driven in quarter-second steps of the
 * interval timer's clock until the asked length, with a progress line when it runs long, and
 * finally the player is shut down and the sink closed.
 */
#include "host/render.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "data/embedded.h"
#include "host/audio_out.h"
#include "host/console.h"
#include "host/front_end.h"
#include "host/module_check.h"
#include "host/music_box.h"
#include "host/own_module.h"

namespace meghivo::host {

namespace {

constexpr double kProgressAfter_seconds = 5.0;
constexpr double kStep_seconds = 0.25;

int fail(const std::string& what) {
    std::fprintf(stderr, "meghivo: %s\n", what.c_str());
    return 1;
}

}  // namespace

int renderAudio(const RenderOptions& options) {
    // Where the module lies: a whole file of its own, or the tail of our executable.
    const std::string path = options.modulePath.value_or(ownExecutablePath());
    // For a module file the distance is set from its checked size below; only the executable's
    // tail needs it measured from the end now.
    std::uintmax_t distance = options.modulePath ? 0 : ownModuleDistance(path);
    ModuleCheck check;
    if (options.modulePath) {
        check = checkModuleFile(path);
        if (!check.playable) return fail(check.line(path));
        distance = check.size_bytes;
    } else if (const auto problem = ownModuleProblem(path, static_cast<std::uint32_t>(distance))) {
        return fail(*problem);
    }
    // isfinite keeps NaN and infinity out, which the comparison alone would let through or
    // mishandle.
    if (!std::isfinite(options.seconds) || options.seconds <= 0)
        return fail("nothing to render: give a length in seconds");
    // A WAV file counts its bytes in 32 bits: 16-bit stereo frames behind a 44-byte header.
    std::string lower = options.outputPath;
    // Lowercased so that ".WAV" is recognised as well, and "-" (standard output) is also written
    // as WAV.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool wav = lower == "-" || lower.ends_with(".wav");
    // 4 bytes per stereo frame: at 48000 Hz the limit is (4294967295 - 44) / 192000, about 22369
    // seconds.
    if (wav && options.seconds * options.rate_hz * 4 + 44 > 4294967295.0) {
        char what[128];
        std::snprintf(what, sizeof what, "%g seconds at %u Hz would exceed the 4 GiB a WAV file can hold",
                      options.seconds, static_cast<unsigned>(options.rate_hz));
        return fail(what);
    }

    MusicBox box(path, options.cardPort);
    const auto start = box.start(path, static_cast<std::uint32_t>(distance));
    if (start == player::Music::Start::NoCard) return fail("the emulated sound card did not answer");
    const card::LoadStatus status = box.music.loader.status();
    if (start != player::Music::Start::Ready) {
        return fail(options.modulePath ? "module '" + printable(path) + "': " + moduleLoadProblem(status)
                                       : "our own music cannot be read from '" + printable(path) +
                                             "': " + moduleLoadProblem(status));
    }
    // Said once the module loaded, so a module that does not load gets its one line alone.
    if (check.missing_bytes != 0) std::fprintf(stderr, "meghivo: %s\n", check.line(path).c_str());
    // Exactly the length asked for, whatever the converter's filter holds back.
    const auto frames = static_cast<std::uint64_t>(std::llround(options.seconds * options.rate_hz));
    AudioFileSink sink(options.outputPath, options.rate_hz, options.quality, frames, options.twoThreads);
    if (!sink.ok()) return fail(sink.error());
    box.music.startPlayback();
    const double pitRate = machine::IntervalTimer::kInputClock_hz;
    const auto end_pit = static_cast<std::uint64_t>(std::llround(options.seconds * pitRate));
    // Truncated to whole timer ticks; the last step is clamped to end_pit, so the total is still
    // exact.
    const auto step_pit = static_cast<std::uint64_t>(kStep_seconds * pitRate);
    const bool progress =
        !options.quiet && options.seconds > kProgressAfter_seconds && isatty(STDERR_FILENO) != 0;
    std::uint64_t shownPercent = 0;
    // The loop also stops early once the sink reports an error, which close() then reports.
    for (std::uint64_t t = 0; t < end_pit && sink.ok();) {
        t = std::min(end_pit, t + step_pit);
        box.timeline.advanceTo(t, &sink);
        // Whole percent only, so the line is redrawn about a hundred times rather than on every
        // step.
        const std::uint64_t percent = t * 100 / end_pit;
        if (progress && percent != shownPercent) {
            shownPercent = percent;
            std::fprintf(stderr, "\rrendering %.1f / %.1f s", static_cast<double>(t) / pitRate,
                         options.seconds);
        }
    }
    if (progress) std::fprintf(stderr, "\n");

    box.music.shutDown();
    if (!sink.close()) return fail(sink.error());
    return 0;
}

}  // namespace meghivo::host
