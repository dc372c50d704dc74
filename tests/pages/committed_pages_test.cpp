// The eleven committed pages compile against the committed font and keep the figures the
// viewer depends on; the tool writes them back to back and fails with one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/page_charset.h"
#include "page_compiler.h"

using namespace meghivo::pagec;
namespace fs = std::filesystem;

namespace {

// Root of the source tree, taken from the MEGHIVO_SOURCE_DIR macro; every committed font and page
// path below is built from it.
const fs::path kSource = MEGHIVO_SOURCE_DIR;

// Binary mode keeps every byte, line ends included, exactly as the compiler will see them; a file
// that cannot be opened reads as an empty string rather than raising an error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A font that fails to parse is recorded as a non-fatal failure naming its line and message, and
// the caller goes on with a value-initialized, all-false glyph set.
GlyphSet committedGlyphs() {
    const FontResult font = parseFont(readText(kSource / "assets/font/font.txt"));
    EXPECT_TRUE(font.font.has_value()) << font.error.line << ": " << font.error.message;
    return font.font ? litGlyphs(*font.font) : GlyphSet{};
}

// The entry picks its page file through kPages; a failed compile is reported as FILE:LINE:
// message, but the bytes are still returned, so callers check them for emptiness before use.
std::vector<std::uint8_t> compileCommitted(unsigned entry, const GlyphSet& glyphs) {
    const fs::path file = kSource / "assets/pages" / kPages[entry].fileName;
    const CompileResult result = compilePage(entry, readText(file), glyphs);
    EXPECT_TRUE(result.ok) << file.string() << ":" << result.error.line << ": " << result.error.message;
    return result.bytes;
}

}  // namespace

TEST(CommittedPages, MeetTheirEntryFigures) {
    // Heading bytes as the font codes them, line feeds and scroll limits of the viewer.
    const struct {
        std::string heading;
        unsigned lineFeeds;
        unsigned maxScroll;
    } table[kEntryCount] = {
        {"Competitions:", 59, 35200},
        {"Hol \xE9s Mikor?", 39, 19200},
        {"Info hotline \xE9s helyfoglal\xE1s", 19, 3200},
        {"Szab\xE1lyok:", 33, 14400},
        {"A programok:", 47, 25600},
        {"Competitions", 45, 24000},
        {"When and where", 40, 20000},
        {"Hotline and table reservation", 31, 12800},
        {"Rules", 33, 14400},
        {"Program", 42, 21600},
        {"", 21, 4800},
    };
    const GlyphSet glyphs = committedGlyphs();
    for (unsigned entry = 0; entry < kEntryCount; ++entry) {
        SCOPED_TRACE("entry " + std::to_string(entry));
        const auto bytes = compileCommitted(entry, glyphs);
        ASSERT_FALSE(bytes.empty());
        // The last byte is the page end, checked next to be the only one, so page holds the text
        // codes alone.
        const std::string page(bytes.begin(), bytes.end() - 1);
        EXPECT_EQ(bytes.back(), kPageEnd);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), kPageEnd), 1);

        // Every row of the table fits (lineFeeds − 15) × 800: 59 line feeds give 44 × 800 = 35200,
        // and 21 give 6 × 800 = 4800.
        const auto lineFeeds = static_cast<unsigned>(std::count(page.begin(), page.end(), '\n'));
        EXPECT_EQ(lineFeeds, table[entry].lineFeeds);
        EXPECT_EQ(maxScrollFor(lineFeeds), table[entry].maxScroll);

        if (entry != kTitleEntry) {
            // One '-' per heading byte, then an empty line; for "Rules" the page must open with
            // "Rules\n-----\n\n".
            const std::string expectedTop =
                table[entry].heading + "\n" + std::string(table[entry].heading.size(), '-') + "\n\n";
            EXPECT_EQ(page.substr(0, expectedTop.size()), expectedTop);
        }
        // Entries 0 to 4 stop on their last text line, while the rest end with a line feed.
        const bool hungarian = entry < 5;
        EXPECT_EQ(page.back() == '\n', !hungarian);

        // Tabs belong to entries 0, 4 and the title only; the no-break space appears once on its
        // own entry, and carriage returns appear on the title alone.
        const bool tabs = entry == 0 || entry == 4 || entry == kTitleEntry;
        EXPECT_EQ(page.find('\t') != std::string::npos, tabs);
        EXPECT_EQ(std::count(page.begin(), page.end(), '\xA0'), entry == kNoBreakSpaceEntry ? 1 : 0);
        EXPECT_EQ(page.find('\r') != std::string::npos, entry == kTitleEntry);

        // Columns after tab expansion: at most 78 on every line.
        unsigned column = 0;
        for (const char byte : page) {
            if (byte == '\n') {
                column = 0;
            } else {
                // A tab moves to the next multiple of eight: from column 5, (5 & ~7) + 8 = 8, and
                // from 8 it moves to 16. The column checked is the one after the byte, and a line
                // feed resets it without a check.
                column = byte == '\t' ? (column & ~7u) + 8 : column + 1;
                EXPECT_LE(column, 78u);
            }
        }
    }
}

TEST(CommittedPages, TitleKeepsEveryLineEndAndItsHints) {
    const auto bytes = compileCommitted(kTitleEntry, committedGlyphs());
    ASSERT_FALSE(bytes.empty());
    // Starts with one empty line. The loop stops before the final byte, the page end, and each
    // line feed must close a line ending in a carriage return, which is stripped.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_EQ(lines.back().back(), '\r') << "line " << lines.size() - 1;
            lines.back().pop_back();
            lines.emplace_back();
        } else {
            lines.back() += static_cast<char>(bytes[i]);
        }
    }
    ASSERT_EQ(lines.size(), 22u);  // 21 lines and the empty rest after the final line feed
    EXPECT_TRUE(lines[0].empty());
    // Twenty-one carriage returns for twenty-one line feeds, so none stands outside a CR LF pair.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 21);
    for (unsigned i = 1; i <= 6; ++i) EXPECT_EQ(lines[i].front(), '\t') << "logo line " << i;
    // Line 15 is the last one visible unscrolled: it names the cursor-down key, the arrow.
    EXPECT_NE(lines[15].find('\x5C'), std::string::npos);
    std::string help;
    for (unsigned i = 17; i <= 19; ++i) help += lines[i] + " ";
    for (const char* word : {"left mouse button", "gadgets", "Esc", "both"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

// The browser mirrors the page on show as text read back from its codes: every page reads
// back as its source, the title's compiled line ends aside.
TEST(CommittedPages, ReadBackAsTheirSources) {
    const GlyphSet glyphs = committedGlyphs();
    for (unsigned entry = 0; entry < kEntryCount; ++entry) {
        SCOPED_TRACE("entry " + std::to_string(entry));
        std::string text = meghivo::data::pageText(compileCommitted(entry, glyphs));
        std::erase(text, '\r');
        EXPECT_EQ(text, readText(kSource / "assets/pages" / kPages[entry].fileName));
    }
    // A code no source produces reads as the replacement character, and reading stops at the end.
    const std::vector<std::uint8_t> odd{'a', 0x01, '\\', '|', 0xFF, 'b'};
    // 0x01 reads as U+FFFD, and backslash and bar read as the arrow and block; the 0xFF before 'b'
    // ends the reading, so 'b' never appears.
    EXPECT_EQ(meghivo::data::pageText(odd), "a\uFFFD\u2193\u2588");
}

TEST(PagecTool, WritesTheElevenPagesBackToBack) {
    // The process id in the name keeps concurrent runs from sharing one file.
    const fs::path out =
        fs::temp_directory_path() / ("meghivo-pages-test-" + std::to_string(::getpid()) + ".bin");
    const std::string command = std::string(PAGEC_PATH) + " --font " +
                                (kSource / "assets/font/font.txt").string() + " --pages " +
                                (kSource / "assets/pages").string() + " --out " + out.string();
    // Zero from std::system means the tool ran and exited with status 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string written = readText(out);
    // The file is removed before the checks so that it does not linger after a failed expectation.
    fs::remove(out);

    const GlyphSet glyphs = committedGlyphs();
    // The expected output is each entry's compiled page in entry order with nothing in between, so
    // the tool may add no header or padding.
    std::string expected;
    for (unsigned entry = 0; entry < kEntryCount; ++entry) {
        const auto bytes = compileCommitted(entry, glyphs);
        expected.append(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(written, expected);
    // Eleven 0xFF bytes, one closing each page.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\xFF'), 11);
}

TEST(PagecTool, FailsWithOneLineAndExitTwo) {
    const fs::path dir = fs::temp_directory_path() / ("meghivo-pages-bad-" + std::to_string(::getpid()));
    // Clearing first drops anything left by an earlier run that had the same process id.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Every committed page is copied so that only the fault planted below can fail the run.
    for (const auto& figures : kPages) {
        fs::copy_file(kSource / "assets/pages" / figures.fileName, dir / figures.fileName);
    }
    const fs::path err = dir / "stderr.txt";
    // Stderr goes to err through the shell. The lambda yields the exit code, or -1 when the tool
    // did not exit normally, for example on a signal.
    const auto run = [&] {
        const std::string command = std::string(PAGEC_PATH) + " --font " +
                                    (kSource / "assets/font/font.txt").string() + " --pages " + dir.string() +
                                    " --out " + (dir / "out.bin").string() + " 2>" + err.string();
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // A backslash in a Hungarian page: FILE:LINE: message.
    {
        // The Hungarian page has no final line feed, so the text joins its last line; with 33 line
        // feeds that line is 34.
        std::ofstream(dir / "03-hu-rules.txt", std::ios::app) << " C:\\";
        EXPECT_EQ(run(), 2);
        const std::string message = readText(err);
        // rfind from position 0 matches only a prefix, so the message must begin with the FILE:34:
        // part.
        EXPECT_EQ(message.rfind((dir / "03-hu-rules.txt").string() + ":34: ", 0), 0u) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    }
    // A missing page.
    fs::copy_file(kSource / "assets/pages/03-hu-rules.txt", dir / "03-hu-rules.txt",
                  fs::copy_options::overwrite_existing);
    fs::remove(dir / "10-title.txt");
    EXPECT_EQ(run(), 2);
    const std::string message = readText(err);
    EXPECT_NE(message.find("10-title.txt:0: "), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    fs::remove_all(dir);
}
