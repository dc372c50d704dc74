#include "card/module_loader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "card/module_layout.h"

namespace meghivo::card {

namespace {

namespace layout = modfile;
constexpr std::uint32_t kStagingParagraphs = 4096;  // 64 KB
constexpr std::uint16_t kMaxRead_bytes = 65535;
// The longest sample whose byte length a 16-bit word holds, in whole words.
constexpr std::uint32_t kMaxSample_bytes = 65534;
constexpr std::uint32_t kCardMemory_bytes = 1u << 20;

struct TagEntry {
    char tag[4];
    std::uint16_t channelCount;
    std::uint16_t masterVolume;
};
constexpr std::array<TagEntry, 5> kTags{{
    {{'M', '.', 'K', '.'}, 4, 64},
    {{'F', 'L', 'T', '4'}, 4, 64},
    {{'6', 'C', 'H', 'N'}, 6, 48},
    {{'8', 'C', 'H', 'N'}, 8, 32},
    {{'O', 'C', 'T', 'A'}, 8, 32},
}};

// Row (C / 2 - 2) for C channels; entry v is voice v's pan, 0 left .. 15 right.
constexpr std::array<std::array<std::uint8_t, 16>, 3> kPanTable{{
    {6, 9, 9, 6},
    {6, 6, 9, 9, 9, 6},
    {6, 6, 9, 9, 9, 9, 6, 6},
}};

std::uint16_t wordBe(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

const std::array<std::uint8_t, 16>& panRow(std::uint16_t channelCount) {
    const std::size_t row = channelCount >= 8 ? 2 : channelCount >= 6 ? 1 : 0;
    return kPanTable[row];
}

ModuleLoader::~ModuleLoader() { freeModule(); }

void ModuleLoader::freeModule() {
    if (!patternMemory_.empty()) dos_.free(patternMemory_.data());
    patternMemory_ = {};
}

void ModuleLoader::readFully(std::uint16_t handle, std::uint8_t* buffer, std::uint32_t count_bytes) {
    // Bytes that do not arrive read as zero: the staging block still holds the previous sample.
    while (count_bytes > 0) {
        const auto chunk = static_cast<std::uint16_t>(std::min<std::uint32_t>(count_bytes, kMaxRead_bytes));
        const std::uint16_t got = std::min(dos_.read(handle, buffer, chunk).value_or(0), chunk);
        std::fill(buffer + got, buffer + chunk, std::uint8_t{0});
        buffer += chunk;
        count_bytes -= chunk;
    }
}

LoadStatus ModuleLoader::loadModule(const std::string& path, std::uint32_t distanceFromEnd) {
    freeModule();
    song_.instruments = {};
    nextFreeAddress_ = 0;

    const auto handle = dos_.open(path);
    if (!handle) {
        song_.status = LoadStatus::OpenFailed;
        return song_.status;
    }
    const std::uint32_t fileSize = dos_.seek(*handle, 0, machine::Dos::Seek::FromEnd).value_or(0);
    const std::uint32_t moduleStart = fileSize - distanceFromEnd;
    // A module start before the file's beginning wraps far past its end: every read comes back
    // empty, as DOS would have it.
    dos_.seek(*handle, static_cast<std::int32_t>(moduleStart), machine::Dos::Seek::FromStart);
    song_.status = readModule(*handle, moduleStart);

    const auto& pans = panRow(song_.channelCount);
    for (std::uint8_t v = 0; v < song_.channelCount; ++v) {
        card_.selectVoice(v);
        card_.writeRegister8(kRegPan, pans[v]);
    }
    dos_.close(*handle);
    return song_.status;
}

LoadStatus ModuleLoader::readModule(std::uint16_t handle, std::uint32_t moduleStart) {
    std::array<std::uint8_t, layout::kHeaderBytes> header{};
    song_.masterVolume = 64;
    readFully(handle, header.data(), layout::kHeaderBytes);
    song_.channelCount = 4;
    song_.tag = {};

    bool tagged = false;
    for (const TagEntry& entry : kTags) {
        if (std::memcmp(header.data() + layout::kTagOffset, entry.tag, layout::kTagBytes) == 0) {
            tagged = true;
            song_.channelCount = entry.channelCount;
            song_.masterVolume = entry.masterVolume;
            std::copy_n(entry.tag, 4, song_.tag.begin());
            break;
        }
    }
    const std::size_t slots = tagged ? layout::kTaggedSlots : layout::kUntaggedSlots;
    if (!tagged) {
        dos_.seek(handle, static_cast<std::int32_t>(moduleStart), machine::Dos::Seek::FromStart);
        readFully(handle, header.data(), layout::kUntaggedHeaderBytes);
    }

    song_.songLength = header[layout::songLengthOffset(slots)];
    song_.restartPosition = header[layout::restartOffset(slots)];
    std::copy_n(header.begin() + static_cast<std::ptrdiff_t>(layout::orderListOffset(slots)),
                layout::kOrderEntries, song_.orderList.begin());

    // Every order entry, in the song or not, has its pattern: entry 255 means 256 patterns.
    const std::uint32_t patterns = *std::max_element(song_.orderList.begin(), song_.orderList.end()) + 1u;
    const auto pattern_bytes =
        static_cast<std::uint32_t>(patterns * layout::patternBytes(song_.channelCount));
    const auto block = dos_.allocate(pattern_bytes / 16);
    if (block.size() < pattern_bytes) {
        if (!block.empty()) dos_.free(block.data());
        return LoadStatus::OutOfMemory;
    }
    patternMemory_ = block.first(pattern_bytes);
    readFully(handle, patternMemory_.data(), pattern_bytes);

    const auto staging = dos_.allocate(kStagingParagraphs);
    if (staging.size() < kStagingParagraphs * 16) {
        if (!staging.empty()) dos_.free(staging.data());
        return LoadStatus::OutOfMemory;
    }
    for (std::size_t i = 0; i < slots; ++i) {
        const std::uint8_t* record = header.data() + layout::recordOffset(i);
        loadInstrument(handle, record, tagged, staging, song_.instruments[i]);
    }
    dos_.free(staging.data());
    return LoadStatus::Loaded;
}

void ModuleLoader::loadInstrument(std::uint16_t handle, const std::uint8_t* record, bool loopsInWords,
                                  std::span<std::uint8_t> staging, Instrument& ins) {
    ins.length = 0;
    const std::uint32_t file_bytes = 2u * wordBe(record + layout::kRecordLengthWords);
    // One or two words are taken as no sample; their bytes are still passed over.
    const std::uint32_t length_bytes = file_bytes <= 4 ? 0 : std::min(file_bytes, kMaxSample_bytes);
    readFully(handle, staging.data(), length_bytes);
    // A sample is uploaded only when it and its extra byte fit the card's 20-bit memory.
    if (length_bytes > 0 && nextFreeAddress_ + length_bytes + 1 <= kCardMemory_bytes) {
        ins.cardStart = nextFreeAddress_;
        ins.length = static_cast<std::uint16_t>(length_bytes);
        for (std::uint32_t k = 0; k < length_bytes; ++k) card_.pokeCardMemory(ins.cardStart + k, staging[k]);
        // The chip interpolates towards the next byte; repeat the last one for it.
        card_.pokeCardMemory(ins.cardStart + length_bytes, staging[length_bytes - 1]);
        nextFreeAddress_ = ins.cardStart + length_bytes + 1;
    }
    // Whatever does not fit the 16-bit length is passed over, so the next sample is found.
    for (std::uint32_t rest = file_bytes - length_bytes; rest > 0;) {
        const std::uint32_t chunk = std::min<std::uint32_t>(rest, kMaxRead_bytes);
        readFully(handle, staging.data(), chunk);
        rest -= chunk;
    }

    ins.finetune = record[layout::kRecordFinetune] & 0x0F;
    ins.volume = record[layout::kRecordVolume];
    const std::uint32_t scale = loopsInWords ? 2 : 1;
    const std::uint32_t loopStart = scale * wordBe(record + layout::kRecordLoopStart);
    const std::uint32_t loopLength = scale * wordBe(record + layout::kRecordLoopLength);
    if (loopStart >= ins.length) {
        // A loop that begins at or past the end leaves a one-shot sample.
        ins.loopStart = 0;
        ins.loopLength = 0;
    } else {
        ins.loopStart = static_cast<std::uint16_t>(loopStart);
        ins.loopLength = static_cast<std::uint16_t>(std::min(loopLength, ins.length - loopStart));
    }
}

}  // namespace meghivo::card
