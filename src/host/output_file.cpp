/*
 * Writes are gathered in a buffer and handed to a descriptor once 64 KiB has built up. The
 * descriptor is a hidden temporary created exclusively beside the final name, or the final name
 * itself for a device or pipe. Each temporary is copied into a fixed slot table so a signal
 * handler can unlink it. commit() flushes, optionally syncs, closes and renames; abort() and the
 * destructor unlink instead. The first recorded failure makes later writes, seeks, reads and
 * commits fail.
 */
#include "host/output_file.h"

#include "host/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>

namespace meghivo::host {

namespace {

// write() flushes once the buffer reaches this; 40 KiB then 30 KiB gives 70 KiB, so the second
// write flushes.
constexpr std::size_t kBufferBytes = 64 * 1024;

// The temporaries being written, for the interrupt handler to remove. This is process-wide
// state on purpose: a signal handler can reach nothing else, and may only read fixed memory
// and call async-signal-safe functions (unlink, write, sigaction, raise).
struct Slot {
    // Taken with exchange, so two files being created at once never get the same slot.
    std::atomic<bool> claimed{false};
    // Set only after temp and line are filled, so the handler never reads a half-copied name.
    std::atomic<bool> live{false};
    char temp[4096];
    char line[4096 + 64];
    std::size_t lineLength;
};
std::array<Slot, 8> gSlots;

// Unlinks every live temporary and writes one interrupted line, then restores the default action
// and re-raises, so the process ends with the signal's usual status.
extern "C" void removeTemporariesAndDie(int sig) {
    bool said = false;
    for (Slot& s : gSlots) {
        if (!s.live.load()) continue;
        ::unlink(s.temp);
        // One line, for the file the run was mainly writing (the first one opened).
        if (!said) said = ::write(STDERR_FILENO, s.line, s.lineLength) >= 0;
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(sig, &plain, nullptr);
    ::raise(sig);  // delivered as the handler returns: the run ends as interrupted, as it would have
}

// Runs once per process, however many files are created.
void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            if (old.sa_handler != SIG_DFL) continue;  // ignored (nohup) or someone else's
            struct sigaction mine {};
            mine.sa_handler = removeTemporariesAndDie;
            sigemptyset(&mine.sa_mask);
            // Blocks the other two signals while the handler runs, so a second signal cannot cut
            // into its pass over the slots.
            for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&mine.sa_mask, other);
            ::sigaction(sig, &mine, nullptr);
        }
        // Past a file size limit the default is to die with the temporary left behind; ignored,
        // the write fails with EFBIG and is reported like any other.
        struct sigaction old {};
        ::sigaction(SIGXFSZ, nullptr, &old);
        if (old.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
    });
}

int registerTemporary(const std::string& temp, const std::string& path) {
    const std::string line = "meghivo: interrupted: '" + printable(path) + "' not written\n";
    for (std::size_t i = 0; i < gSlots.size(); ++i) {
        Slot& s = gSlots[i];
        // Checked before claiming, so an overlong name leaves no slot claimed; the >= keeps room
        // for the terminating NUL copied below.
        if (temp.size() >= sizeof s.temp || line.size() > sizeof s.line) return -1;
        if (s.claimed.exchange(true)) continue;
        std::memcpy(s.temp, temp.c_str(), temp.size() + 1);
        std::memcpy(s.line, line.data(), line.size());
        s.lineLength = line.size();
        s.live.store(true);
        return static_cast<int>(i);
    }
    return -1;  // more files at once than slots: still written whole, only not removed on a signal
}

void forgetTemporary(int slot) {
    if (slot < 0) return;
    // live is cleared before claimed, so the handler stops looking at the slot before another file
    // may reuse it.
    gSlots[static_cast<std::size_t>(slot)].live.store(false);
    gSlots[static_cast<std::size_t>(slot)].claimed.store(false);
}

std::string randomSuffix() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::lock_guard lock(mutex);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

}  // namespace

OutputFile OutputFile::create(const std::string& path) {
    installHandlers();
    OutputFile f;
    f.path_ = path;
    struct stat st {};
    // stat follows links, so a link to a device or pipe is opened as what it points at.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            f.fail(EISDIR);
            return f;
        }
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            f.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (f.fd_ < 0) f.fail(errno);
            // A zero-length lseek succeeds on seekable devices and fails on pipes, which then only
            // take appends.
            f.seekable_ = f.fd_ >= 0 && ::lseek(f.fd_, 0, SEEK_CUR) >= 0;
            return f;
        }
    }
    const std::filesystem::path final(path);
    const std::string name = final.filename().string();
    // A path ending in a slash, such as "out/", has an empty filename and is refused as a folder.
    if (name.empty()) {
        f.fail(EISDIR);
        return f;
    }
    const std::filesystem::path folder = final.has_parent_path() ? final.parent_path() : ".";
    // Retries with a fresh suffix only when the name was taken (EEXIST), up to 16 times; any other
    // open error stops at once.
    for (int attempt = 0; attempt < 16 && f.fd_ < 0; ++attempt) {
        // Hidden, and named after the file it becomes, for anyone who finds one.
        f.temp_ = (folder / ("." + name + "." + randomSuffix() + ".part")).string();
        // O_EXCL refuses an existing file or link at the temporary name, so nothing already there
        // is written through.
        f.fd_ = ::open(f.temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (f.fd_ < 0 && errno != EEXIST) break;
    }
    if (f.fd_ < 0) {
        f.fail(errno);
        f.temp_.clear();
        return f;
    }
    f.slot_ = registerTemporary(f.temp_, path);
    return f;
}

OutputFile OutputFile::standardOutput() {
    OutputFile f;
    f.path_ = "standard output";
    f.fd_ = STDOUT_FILENO;
    f.ownsFd_ = false;
    f.seekable_ = false;
    return f;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this == &other) return *this;
    // Releases what this object held first, removing its own temporary, before taking over the
    // other's.
    abort();
    path_ = std::move(other.path_);
    temp_ = std::exchange(other.temp_, {});
    // The source keeps no descriptor, temporary or slot, so its destructor's abort() touches
    // nothing it handed over.
    fd_ = std::exchange(other.fd_, -1);
    ownsFd_ = other.ownsFd_;
    seekable_ = other.seekable_;
    slot_ = std::exchange(other.slot_, -1);
    position_ = other.position_;
    end_ = other.end_;
    buffer_ = std::move(other.buffer_);
    reason_ = std::move(other.reason_);
    return *this;
}

std::string OutputFile::error() const {
    return printable(path_) + ": " + (reason_.empty() ? std::string("not open") : reason_);
}

void OutputFile::fail(int errnum) { fail(std::string(std::strerror(errnum))); }

void OutputFile::fail(const std::string& reason) {
    // Only the first failure is kept; an empty reason becomes "write failed" so ok() still turns
    // false.
    if (reason_.empty()) reason_ = reason.empty() ? "write failed" : reason;
}

bool OutputFile::flushBuffer() {
    std::size_t done = 0;
    while (done < buffer_.size() && ok()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            fail(n < 0 ? errno : ENOSPC);  // a write of nothing: the device is full
        }
    }
    buffer_.clear();
    return ok();
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (!ok()) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    // position_ and end_ count buffered bytes too, so tell() and size() match what the caller
    // wrote.
    position_ += static_cast<std::int64_t>(size);
    end_ = std::max(end_, position_);
    return buffer_.size() < kBufferBytes || flushBuffer();
}

std::int64_t OutputFile::seek(std::int64_t offset, int whence) {
    // Flushing first makes the descriptor's offset equal position_, which lseek then moves from.
    if (!ok() || !flushBuffer()) return -1;
    const std::int64_t target = whence == SEEK_SET   ? offset
                                : whence == SEEK_CUR ? position_ + offset
                                                     : end_ + offset;
    // Seeking to the current position succeeds without lseek, so position probes work on pipes and
    // standard output.
    if (target == position_) return position_;
    if (!seekable_ || target < 0) {
        errno = !seekable_ ? ESPIPE : EINVAL;
        return -1;
    }
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return -1;
    position_ = target;
    return position_;
}

std::int64_t OutputFile::size() {
    if (!ok() || !flushBuffer()) return -1;
    return end_;
}

// Reads from the current offset after flushing; only the temporary is opened read-write, so reads
// on a device fail here.
std::int64_t OutputFile::read(void* data, std::size_t size) {
    if (!ok() || !flushBuffer() || !seekable_) return -1;
    ssize_t n = 0;
    do n = ::read(fd_, data, size);
    while (n < 0 && errno == EINTR);
    if (n > 0) position_ += n;
    return n;
}

void OutputFile::closeAndForget() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    forgetTemporary(std::exchange(slot_, -1));
}

bool OutputFile::commit(Sync sync) {
    if (!ok() || !flushBuffer()) {
        abort();
        return false;
    }
    if (temp_.empty()) {
        // Written directly: nothing to rename; a device may still report a failure on close.
        if (ownsFd_ && ::close(fd_) != 0) fail(errno);
        fd_ = -1;
        return reason_.empty();
    }
    if (sync == Sync::Yes && ::fsync(fd_) != 0 && errno != EINVAL) fail(errno);
    if (::close(std::exchange(fd_, -1)) != 0) fail(errno);
    // The rename is skipped once anything failed, so the final name is never replaced by a short
    // file.
    if (reason_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0) fail(errno);
    if (!reason_.empty()) {
        closeAndForget();
        return false;
    }
    // Cleared so the destructor's abort() does not unlink what is now the final file.
    temp_.clear();
    forgetTemporary(std::exchange(slot_, -1));
    if (sync == Sync::Yes) {
        // The rename itself onto the disk; a folder that cannot be synced costs nothing here.
        const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
        const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

void OutputFile::abort() {
    buffer_.clear();
    closeAndForget();
}

}  // namespace meghivo::host
