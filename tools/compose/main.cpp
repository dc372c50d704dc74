// compose: turns the text score into the invitation's module.
//   compose [--score FILE] OUT.mod
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "module_writer.h"
#include "score.h"

// Bad command lines exit with 2 and read or write failures with 1; CLI::CallForHelp goes through
// app.exit, which prints the help text and returns its exit code.
int main(int argc, char** argv) {
    CLI::App app{"Writes the invitation's music module from its text score"};
    // COMPOSE_DEFAULT_SCORE comes from the build as a macro; --score replaces it, and
    // capture_default_str shows it in --help.
    std::string scorePath = COMPOSE_DEFAULT_SCORE;
    std::string outPath;
    app.add_option("--score", scorePath, "text score to read")->capture_default_str();
    app.add_option("out", outPath, "module file to write")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "compose: " << e.what() << " (see --help)\n";
        return 2;
    }

    try {
        std::ifstream in(scorePath);
        if (!in) throw std::runtime_error("cannot open score " + scorePath);
        // ScoreError derives from std::runtime_error and buildModule throws std::invalid_argument,
        // so both reach the std::exception handler below.
        const compose::Song song = compose::parseScore(in, scorePath);
        const std::vector<std::uint8_t> module = compose::buildModule(song);
        // Written beside the target first, so a failed run never leaves half a module behind.
        const std::string partPath = outPath + ".part";
        {
            std::ofstream out(partPath, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(module.data()),
                      static_cast<std::streamsize>(module.size()));
            if (!out) throw std::runtime_error("cannot write " + partPath);
        }
        if (std::rename(partPath.c_str(), outPath.c_str()) != 0)
            throw std::runtime_error("cannot write " + outPath);
    } catch (const std::exception& e) {
        std::cerr << "compose: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
