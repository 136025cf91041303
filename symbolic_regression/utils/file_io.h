// Moving a whole file between disk and memory as one byte array.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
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

/// Reads every byte of the regular file at `path` into `bytes`, in order. Only a path at
/// which nothing exists is `missing`; anything else that cannot be read whole is reported
/// as such, with `bytes` empty. Never blocks on a FIFO or reads from a device.
inline ReadOutcome ReadRegularFile(std::string const& path, std::vector<unsigned char>& bytes) {
    bytes.clear();
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::missing : ReadOutcome::unreadable;
    }
    struct stat info {};
    bool const known = fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        close(fd);
        return known ? ReadOutcome::notRegular : ReadOutcome::unreadable;
    }
    // The array grows with the bytes actually read, a bounded chunk at a time, until the
    // end of the file: a file that changes size meanwhile is read as far as it goes.
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::size_t used = 0;
    for (;;) {
        bytes.resize(used + chunk);
        ssize_t const got = read(fd, bytes.data() + used, chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            close(fd);
            bytes.clear();
            return ReadOutcome::unreadable;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    bytes.resize(used);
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
