// Moving a whole file between disk and memory as one byte array.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "symbolic_regression/utils/file_replacement.h"

namespace SymbolicRegression::Utils {

/// What ReadRegularFile found at a path.
enum class ReadOutcome {
    read,        ///< a regular file, every byte read (possibly none)
    missing,     ///< nothing exists at the path (a dangling link included)
    unreadable,  ///< something exists but could not be opened or read
    notRegular,  ///< a directory, device, FIFO or socket: not read
};

/// A regular file opened for reading, read from its first byte in parts: a caller can read
/// a file's head, and from it decide how much more to read. Never blocks on a FIFO or reads
/// from a device; waits, as `cat` does, while another process holds a lease on the file.
class RegularFileReader {
public:
    /// Opens the file at `path`; Outcome() says whether it can be read.
    explicit RegularFileReader(std::string const& path) {
        do {
            mFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } while (mFd < 0 && errno == EINTR);
        bool found = false;  // a file is there, so that a failure is no missing file
        if (mFd < 0 && errno == EWOULDBLOCK) {
            // Only a lease refuses an open that may not block. The open that waits for it
            // goes through the file found, once it is known to be regular: a FIFO put under
            // the name meanwhile cannot hold it.
            Descriptor const held(open(path.c_str(), O_PATH | O_CLOEXEC));
            struct stat info {};
            found = held.Get() >= 0 && fstat(held.Get(), &info) == 0;
            mFd = found && S_ISREG(info.st_mode) ? OpenHeld(held.Get(), O_RDONLY) : -1;
        }
        if (mFd < 0) {
            mOutcome = !found && (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::missing
                                                                       : ReadOutcome::unreadable;
            return;
        }
        struct stat info {};
        if (fstat(mFd, &info) != 0) {
            mOutcome = ReadOutcome::unreadable;
        } else if (!S_ISREG(info.st_mode)) {
            mOutcome = ReadOutcome::notRegular;
        } else {
            mOutcome = ReadOutcome::read;
            mSize = static_cast<std::uint64_t>(info.st_size);
        }
    }
    RegularFileReader(RegularFileReader const&) = delete;
    RegularFileReader& operator=(RegularFileReader const&) = delete;
    ~RegularFileReader() {
        if (mFd >= 0) {
            close(mFd);
        }
    }

    /// `read` for an open regular file; otherwise why it cannot be read.
    ReadOutcome Outcome() const { return mOutcome; }

    /// The file's size in bytes when it was opened.
    std::uint64_t Size() const { return mSize; }

    /// Appends the file's next bytes to `bytes` until it holds `total` bytes or the file
    /// ends. The array grows with the bytes actually read, a bounded chunk at a time, so a
    /// file that changes size meanwhile is read as far as it goes, and nothing beyond `total`
    /// is ever read or allocated. False on a read error, with `bytes` then undefined.
    bool ReadUpTo(std::vector<unsigned char>& bytes, std::size_t total) {
        if (mOutcome != ReadOutcome::read) {
            return false;
        }
        constexpr std::size_t chunk = std::size_t{1} << 20;
        std::size_t used = bytes.size();
        while (used < total) {
            std::size_t const want = std::min(chunk, total - used);
            bytes.resize(used + want);
            ssize_t const got = read(mFd, bytes.data() + used, want);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                bytes.resize(used);
                return got == 0;
            }
            used += static_cast<std::size_t>(got);
        }
        bytes.resize(used);
        return true;
    }

private:
    int mFd = -1;
    ReadOutcome mOutcome = ReadOutcome::unreadable;
    std::uint64_t mSize = 0;
};

/// Reads every byte of the regular file at `path` into `bytes`, in order. Only a path at
/// which nothing exists is `missing`; anything else that cannot be read whole is reported
/// as such, with `bytes` empty.
inline ReadOutcome ReadRegularFile(std::string const& path, std::vector<unsigned char>& bytes) {
    bytes.clear();
    RegularFileReader file(path);
    if (file.Outcome() != ReadOutcome::read) {
        return file.Outcome();
    }
    if (!file.ReadUpTo(bytes, SIZE_MAX)) {
        bytes.clear();
        return ReadOutcome::unreadable;
    }
    return ReadOutcome::read;
}

/// Every byte of the regular file at `path`, in order; empty when there is none to read.
inline std::vector<unsigned char> ReadFile(std::string path) {
    std::vector<unsigned char> bytes;
    ReadRegularFile(path, bytes);
    return bytes;
}

/// Replaces the file at `path` with `bytes` as a whole (see FileReplacement). True only
/// when every byte reached the new file and it took the old one's place, so a full disk
/// or an interrupted save never counts as saved and never damages the old file.
inline bool WriteFile(std::string path, std::vector<unsigned char> const& bytes) {
    FileReplacement file(path);
    return file.IsOpen() && file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace SymbolicRegression::Utils
