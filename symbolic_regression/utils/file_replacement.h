// Writing a file so that it replaces the old one whole: a reader, a crash or a failed
// write never leaves a file cut short.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>

namespace SymbolicRegression::Utils {

/// Writes the new content of a file. Where the path leads to a regular file, or to none yet,
/// the bytes go to a new file beside it, in the same directory, which Commit syncs and
/// renames over the target: until then the old file stays whole, and a failure at any point
/// removes the new file. Symbolic links are followed, so a link stays a link and the file
/// it points to is replaced; an existing file keeps its permission bits. A path to something
/// that is not a regular file (a device, a FIFO, /dev/stdout) is written in place, as it
/// cannot be replaced by renaming.
class FileReplacement {
public:
    /// Opens the new file (or the device). IsOpen tells whether that worked.
    explicit FileReplacement(std::string const& path) {
        if (path.empty()) {
            return;  // names no file
        }
        std::string target;
        bool inPlace = false;
        if (!ResolveLinks(path, target, inPlace)) {
            return;
        }
        struct stat existing {};
        bool const exists = stat(target.c_str(), &existing) == 0;
        if (inPlace || (exists && !S_ISREG(existing.st_mode))) {
            // The original spelling keeps what /proc's descriptor links mean.
            mFd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
            return;
        }
        if (!exists && errno != ENOENT) {
            return;
        }
        mTarget = target;
        if (!CreateBeside(target)) {
            return;
        }
        // The replacement takes the old file's owner (where allowed) and permission bits;
        // the owner goes first, as changing it clears set-id bits.
        if (exists) {
            if (fchown(mFd, existing.st_uid, existing.st_gid) != 0) {
                // Only a privileged writer may give a file away; the file stays the writer's.
            }
            if (fchmod(mFd, existing.st_mode & 07777) != 0) {
                Discard();
            }
        }
    }

    FileReplacement(FileReplacement const&) = delete;
    FileReplacement& operator=(FileReplacement const&) = delete;

    /// Without a successful Commit the new file is removed and the target is untouched.
    ~FileReplacement() { Discard(); }

    bool IsOpen() const { return mFd >= 0; }

    /// Appends bytes to the new content; false once anything has failed.
    bool Write(void const* data, std::size_t size) {
        if (mFd < 0 || mFailed) {
            return false;
        }
        char const* bytes = static_cast<char const*>(data);
        if (mBuffer.size() + size > bufferSize) {
            if (!Drain() || !WriteAll(bytes, size)) {
                mFailed = true;
            }
            return !mFailed;
        }
        mBuffer.append(bytes, size);
        return true;
    }

    /// Writes what is buffered, syncs and closes the new file and renames it over the
    /// target (a device is only written and closed). True when all of it worked; otherwise
    /// the new file is removed and the target is as it was.
    bool Commit() {
        if (mFd < 0 || mFailed || !Drain()) {
            Discard();
            return false;
        }
        bool const replacing = !mTemp.empty();
        if (replacing && fsync(mFd) != 0) {
            Discard();
            return false;
        }
        int const fd = mFd;
        mFd = -1;
        if (close(fd) != 0 || (replacing && rename(mTemp.c_str(), mTarget.c_str()) != 0)) {
            Discard();
            return false;
        }
        if (replacing) {
            mTemp.clear();
            SyncDirectory(DirectoryOf(mTarget));
        }
        return true;
    }

private:
    static constexpr std::size_t bufferSize = std::size_t{1} << 16;
    static constexpr int maxLinks = 40;  // as the kernel allows in one path

    int mFd = -1;
    bool mFailed = false;
    std::string mTarget;  ///< the file that Commit replaces
    std::string mTemp;    ///< the new file; empty when writing in place or after Commit
    std::string mBuffer;

    static std::string DirectoryOf(std::string const& path) {
        std::size_t const slash = path.find_last_of('/');
        if (slash == std::string::npos) {
            return ".";
        }
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    // Follows the chain of symbolic links that `path` starts; `target` is the name the chain
    // ends in, which need not exist. A link inside /proc names an open file rather than a
    // directory entry: such a path is written in place. False for a chain that cannot be
    // followed.
    static bool ResolveLinks(std::string const& path, std::string& target, bool& inPlace) {
        target = path;
        for (int hop = 0; hop <= maxLinks; ++hop) {
            struct stat link {};
            if (lstat(target.c_str(), &link) != 0) {
                return errno == ENOENT;
            }
            if (!S_ISLNK(link.st_mode)) {
                return true;
            }
            std::string const directory = DirectoryOf(target);
            struct statfs fileSystem {};
            constexpr long procMagic = 0x9fa0;
            if (statfs(directory.c_str(), &fileSystem) == 0 && fileSystem.f_type == procMagic) {
                inPlace = true;
                return true;
            }
            std::string destination(4096, '\0');
            ssize_t const length = readlink(target.c_str(), destination.data(), destination.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= destination.size()) {
                return false;
            }
            destination.resize(static_cast<std::size_t>(length));
            target = destination[0] == '/' ? destination : directory + "/" + destination;
        }
        return false;
    }

    static int OpenRetrying(std::string const& path, int flags) {
        int fd;
        do {
            fd = open(path.c_str(), flags, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    // Creates the new file under a name of its own beside `target`, with the permission
    // bits a new file gets from the process (0666 less the umask).
    bool CreateBeside(std::string const& target) {
        static unsigned serial = 0;
        std::size_t const slash = target.find_last_of('/');
        std::string const directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        std::string const name = slash == std::string::npos ? target : target.substr(slash + 1);
        // A long name is shortened so that the new file's name still fits.
        std::string const stem = directory + "." +
                                 name.substr(0, std::min<std::size_t>(name.size(), 200)) + ".tmp-" +
                                 std::to_string(getpid()) + "-";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string const candidate = stem + std::to_string(serial++);
            mFd = OpenRetrying(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
            if (mFd >= 0) {
                mTemp = candidate;
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        return false;
    }

    bool WriteAll(char const* bytes, std::size_t size) {
        while (size > 0) {
            ssize_t const written = write(mFd, bytes, size);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    bool Drain() {
        bool const ok = WriteAll(mBuffer.data(), mBuffer.size());
        mBuffer.clear();
        return ok;
    }

    // The rename reaches the disk with the directory; a directory that cannot be synced
    // still holds the complete new file.
    static void SyncDirectory(std::string const& directory) {
        int const fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }

    void Discard() {
        if (mFd >= 0) {
            close(mFd);
            mFd = -1;
        }
        if (!mTemp.empty()) {
            unlink(mTemp.c_str());
            mTemp.clear();
        }
        mFailed = true;
    }
};

}  // namespace SymbolicRegression::Utils
