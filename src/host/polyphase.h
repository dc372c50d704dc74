// A sample-rate converter for a ratio of two whole rates: a Kaiser-windowed sinc with a row of
// 16-bit taps for every output phase, computed once. Sixteen output frames are made together,
// one in each lane of a vector: their taps are stored side by side in the order the output
// visits them, and each input sample is read once for all sixteen. Whole numbers throughout, so
// every processor gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace meghivo::host {

// The filter's shape, in fractions of the lower rate's Nyquist frequency.
struct FilterShape {
    double passbandEnd;     // flat (within the ripple) up to here
    double stopbandBegin;   // attenuated by at least attenuation_dB from here
    double attenuation_dB;  // stopband rejection and passband ripple both
};

class PolyphaseConverter {
public:
    // Which of the processor's vector instructions to use; all give the same bits.
    enum class Instructions { Plain, Avx2, Avx512, Best };

    // Null when the ratio reduces to no small fraction (the table would pass kMaxTable_taps) or
    // the shape asks for what 16-bit taps cannot hold; the caller uses another converter then.
    static std::unique_ptr<PolyphaseConverter> create(std::uint32_t inputRate_hz, std::uint32_t outputRate_hz,
                                                      const FilterShape& shape,
                                                      Instructions instructions = Instructions::Best);
    static constexpr std::size_t kMaxTable_taps = std::size_t{1} << 22;

    // Converts interleaved stereo frames and appends the frames that are ready. Output frame n stands
    // at input time n * input/output, so the output neither leads nor lags the input.
    void process(std::span<const std::int16_t> interleaved, std::vector<std::int16_t>& out);
    // End of the stream: the input runs out into silence, the frames that stand within the
    // input are appended, and the converter starts afresh.
    void flush(std::vector<std::int16_t>& out);

private:
    PolyphaseConverter(std::uint32_t phases, std::uint32_t step, unsigned taps, Instructions instructions);
    // The input frame output frame n stands at, counted from a run's start.
    std::uint64_t inputOf(std::uint64_t frame) const;
    std::size_t tableTaps() const;
    bool design(const FilterShape& shape);
    void reset();
    void append(std::span<const std::int16_t> interleaved);
    void produce(std::vector<std::int16_t>& out);
    // Where the next group's input starts, as an input frame number.
    std::int64_t groupInput() const;
    void advance();

    // A row sums to this: taps are fractions of it.
    static constexpr int kUnity = 1 << 15;

    std::uint32_t phases_;  // output frames per cycle of the ratio
    std::uint32_t step_;    // input frames per cycle
    unsigned taps_;         // per output frame
    Instructions instructions_;
    std::uint32_t groups_ = 0;    // groups in a run of cycles that holds whole groups
    std::uint32_t runInput_ = 0;  // input frames in that run
    unsigned pairs_ = 0;          // input pairs a group reads, a multiple of 4
    std::vector<std::int16_t> storage_;
    // Per group, per input pair: sixteen frames' two taps each, side by side.
    const std::int16_t* table_ = nullptr;
    std::vector<std::uint32_t> groupStart_;  // a group's first input frame within the run
    // Both channels' input, each in a plane of capacity_ frames; frame 0 is historyStart_.
    std::vector<std::int16_t> history_;
    std::size_t capacity_ = 0;
    std::size_t filled_ = 0;
    std::int64_t historyStart_ = 0;
    std::uint64_t inputFrames_ = 0;
    std::uint64_t nextGroup_ = 0;
    std::uint32_t inRun_ = 0;    // the next group's place in its run
    std::int64_t runStart_ = 0;  // its run's first input frame
};

}  // namespace meghivo::host
