// A file written whole or not at all.
//
// The bytes go to a temporary file created beside the final name (same folder, so the rename
// is atomic), through a descriptor this object owns, with every write checked. commit()
// closes it and renames it over the final name: a link planted there is replaced, never
// written through, and an existing file keeps its contents until the new one is complete.
// Anything else - abort(), destruction, a failed write, SIGINT/SIGTERM/SIGHUP - removes the
// temporary and leaves the final name as it was.
//
// A final name that is a character device or a FIFO (a link to /dev/null, a named pipe)
// cannot be renamed over: it is written directly, every write still checked, like standard
// output.
//
// Errors read "<path>: <reason>" with the final path (control characters escaped) and the
// system's words ("No space left on device").
//
// Library writers go through write/seek/tell/size/read:
//   libsndfile: SF_VIRTUAL_IO whose write returns file.write(p, n) ? n : 0, seek/tell/
//               get_filelen map to seek/tell/size (see audio_out.cpp).
//   libpng:     png_set_write_fn with a callback that calls write and png_error on false.
//   FFmpeg:     avio_alloc_context(..., write_packet = write ? n : AVERROR(EIO),
//               seek = whence & AVSEEK_SIZE ? size() : seek(offset, whence)).
// Then commit() and report error() if it returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace meghivo::host {

class OutputFile {
public:
    // Whether commit() flushes the data to the disk before the rename. Audio files do; a
    // stream of frames a run regenerates need not wait for the disk each time.
    enum class Sync { Yes, No };

    // An unopened file: ok() is false.
    OutputFile() = default;
    // Opens a temporary beside path (or path itself for a device or a pipe). Check ok().
    static OutputFile create(const std::string& path);
    // Standard output: written directly, not seekable, never closed.
    static OutputFile standardOutput();

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abort(); }

    // Open and nothing failed so far.
    bool ok() const { return fd_ >= 0 && reason_.empty(); }
    // "<path>: <reason>" for the first failure.
    std::string error() const;
    // The first failure alone, in the system's words.
    const std::string& reason() const { return reason_; }
    // The final name as given.
    const std::string& path() const { return path_; }
    // False for standard output, devices and pipes: bytes can only be appended.
    bool seekable() const { return seekable_; }

    // Writes all of it at the current position; false (and error() set) on any failure.
    bool write(const void* data, std::size_t size);
    // lseek's meaning; -1 on failure (not recorded as an error: writers probe with it).
    std::int64_t seek(std::int64_t offset, int whence);
    std::int64_t tell() const { return position_; }
    // Bytes in the file so far, -1 on failure.
    std::int64_t size();
    // Reads back what was written, for writers that do; -1 on failure.
    std::int64_t read(void* data, std::size_t size);
    // Records a failure a caller saw (an errno value, or words of our own), unless one is
    // already recorded.
    void fail(int errnum);
    void fail(const std::string& reason);

    // Flushes, closes and renames over the final name; false (the temporary removed, the
    // final name untouched) on any failure. Nothing may be written afterwards.
    bool commit(Sync sync = Sync::Yes);
    // Drops what was written: the temporary is removed. Safe to call more than once.
    void abort();

private:
    bool flushBuffer();
    void closeAndForget();

    std::string path_;
    std::string temp_;  // empty when written directly
    int fd_ = -1;
    bool ownsFd_ = true;
    bool seekable_ = true;
    int slot_ = -1;  // in the interrupt registry
    std::int64_t position_ = 0;
    std::int64_t end_ = 0;  // the file's length as written so far, buffer included
    // Appends are gathered here; position_ is at its end while it holds anything.
    std::vector<unsigned char> buffer_;
    std::string reason_;
};

}  // namespace meghivo::host
