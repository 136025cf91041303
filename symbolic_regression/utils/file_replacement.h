// Writing a file so that it replaces the old one whole: a reader, a crash or a failed
// write never leaves a file cut short, and the replacement changes nothing about who may
// read or write the file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "symbolic_regression/utils/save_target.h"

namespace SymbolicRegression::Utils {

/// The system calls of a replacement that tests observe or make fail: the creation of the
/// new file, the sync of its data and the rename over the target.
struct ReplacementCalls {
    int (*create)(char const* path, int flags, mode_t mode) =
        [](char const* path, int flags, mode_t mode) { return open(path, flags, mode); };
    int (*sync)(int fd) = &fsync;
    int (*rename)(char const* from, char const* to) = &::rename;
};

/// Writes the new content of a file, saved the way PlanSave decides. Replacing, the bytes go
/// to a new file beside the target, in the same directory, created readable and writable by
/// its owner only; it takes the old file's owner, group, extended attributes (the ACL among
/// them) and, just before Commit renames it over the target, its permission bits. Until then
/// the old file stays whole, and a failure at any point removes the new file. When the new
/// file cannot be given all of that (checked on the file, not assumed), or the rename meets
/// a mount point, the old file is written in place instead. In place, the existing file is
/// opened without being created and cut to the new content at the first write: not atomic.
class FileReplacement {
public:
    /// Opens the new file (or the file written in place). IsOpen tells whether that worked.
    explicit FileReplacement(std::string const& path, ReplacementCalls calls = {}) : mCalls(calls) {
        SaveTarget const plan = PlanSave(path);
        switch (plan.way) {
            case SaveWay::refused:
                return;
            case SaveWay::stream:
                mFd = plan.streamFd;
                mStream = true;
                return;
            case SaveWay::inPlace:
                OpenInPlace(plan.path);
                return;
            case SaveWay::replace:
                break;
        }
        mTarget = plan.path;
        mExisting = plan.exists;
        mMode = plan.exists ? plan.existing.st_mode & 07777 : 0666 & ~ProcessUmask();
        if (!CreateBeside(mTarget)) {
            return;
        }
        if (plan.exists && !TakeOwnerAndAttributes(plan.existing)) {
            RemoveNewFile();
            OpenInPlace(mTarget);
        }
    }

    FileReplacement(FileReplacement const&) = delete;
    FileReplacement& operator=(FileReplacement const&) = delete;

    /// Without a successful Commit the new file is removed and the target is untouched
    /// (in place, untouched unless something was already written).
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

    /// Writes what is buffered and completes the save: the new file is given the target's
    /// permission bits, synced, closed and renamed over the target; a file written in place
    /// is synced and closed; a standard stream is only written. True when all of it worked;
    /// otherwise the new file is removed and a replaced target is as it was.
    bool Commit() {
        if (mFd < 0 || mFailed || !Drain()) {
            Discard();
            return false;
        }
        if (mStream) {
            mFd = -1;  // the process's own descriptor stays open
            return true;
        }
        if (mTemp.empty()) {
            return FinishInPlace();
        }
        // The permission bits come last, after the owner (changing it clears set-id bits)
        // and the ACL (setting it rewrites the group bits). When the new file cannot take the
        // mode (a set-group-id bit for a group the writer is not in), its content goes into
        // the old file in place, which keeps its own.
        struct stat info {};
        if (fchmod(mFd, mMode) != 0 || fstat(mFd, &info) != 0 || (info.st_mode & 07777) != mMode) {
            return mExisting ? CopyInPlace() : (Discard(), false);
        }
        // Invariant: the new file's data is on disk before the rename makes it visible, so
        // that after a crash the name holds the old file or the complete new one, never a
        // file whose data did not reach the disk.
        if (mCalls.sync(mFd) != 0) {
            Discard();
            return false;
        }
        if (mCalls.rename(mTemp.c_str(), mTarget.c_str()) != 0) {
            // A bind-mounted file cannot be renamed over, whatever statx said of it.
            return errno == EBUSY && mExisting ? CopyInPlace() : (Discard(), false);
        }
        mTemp.clear();
        int const fd = mFd;
        mFd = -1;
        bool const closed = close(fd) == 0;
        SyncDirectory(SaveTargetDetail::DirectoryOf(mTarget));
        return closed;
    }

private:
    static constexpr std::size_t bufferSize = std::size_t{1} << 16;

    ReplacementCalls mCalls;
    int mFd = -1;
    bool mFailed = false;
    bool mStream = false;    ///< mFd is standard output or error
    bool mTruncate = false;  ///< in place: the regular file is cut at the first write
    bool mExisting = false;  ///< the target exists and is replaced
    mode_t mMode = 0;        ///< the permission bits the new file gets
    std::string mTarget;     ///< the file that Commit replaces
    std::string mTemp;       ///< the new file; empty when writing in place or after Commit
    std::string mBuffer;

    // The file mode creation mask, which can only be read by setting it. Saves run on one
    // thread at a time, with no other thread creating files meanwhile.
    static mode_t ProcessUmask() {
        mode_t const mask = umask(0);
        umask(mask);
        return mask;
    }

    static int OpenRetrying(std::string const& path, int flags) {
        int fd;
        do {
            fd = open(path.c_str(), flags);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    // Opens an existing file for writing in place; a regular file is cut at the first write.
    void OpenInPlace(std::string const& path) {
        mFd = OpenRetrying(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat info {};
        mTruncate = mFd >= 0 && fstat(mFd, &info) == 0 && S_ISREG(info.st_mode);
    }

    // Creates the new file under a name of its own beside `target`, readable and writable
    // by its owner only: nobody else can open it before it has the target's permissions.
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
            do {
                mFd = mCalls.create(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            } while (mFd < 0 && errno == EINTR);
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

    // Gives the new file the old one's owner and group (the group alone where only that is
    // allowed) and then its extended attributes, and checks what the new file got.
    bool TakeOwnerAndAttributes(struct stat const& old) {
        if (fchown(mFd, old.st_uid, old.st_gid) != 0 &&
            fchown(mFd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            return false;
        }
        struct stat info {};
        if (fstat(mFd, &info) != 0 || info.st_uid != old.st_uid || info.st_gid != old.st_gid) {
            return false;
        }
        return CopyAttributes();
    }

    // Reads what `get` (one of the *xattr calls, asked first for the size with a null
    // buffer) returns into `value`; false when it fails. A value that grows between the two
    // calls is asked for again.
    template <typename Get>
    static bool AttributeBytes(Get get, std::string& value) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            ssize_t const size = get(nullptr, 0);
            if (size < 0) {
                return false;
            }
            value.assign(static_cast<std::size_t>(size), '\0');
            ssize_t const got = get(value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                return true;
            }
            if (errno != ERANGE) {
                return false;
            }
        }
        return false;
    }

    // The names of the extended attributes that `list` (listxattr or flistxattr on one file)
    // reports; false when they cannot be read. A file system without them has none.
    template <typename List>
    static bool AttributeNames(List list, std::vector<std::string>& names) {
        names.clear();
        std::string buffer;
        if (!AttributeBytes(list, buffer)) {
            return errno == ENOTSUP;
        }
        for (std::size_t at = 0; at < buffer.size();) {
            std::string name(buffer.c_str() + at);
            at += name.size() + 1;
            names.push_back(std::move(name));
        }
        return true;
    }

    // The new file gets exactly the target's extended attributes, each checked by reading it
    // back; one it got from elsewhere (a directory's default ACL) is removed.
    bool CopyAttributes() {
        char const* const target = mTarget.c_str();
        int const fd = mFd;
        std::vector<std::string> names;
        std::vector<std::string> given;
        if (!AttributeNames(
                [&](char* list, std::size_t size) { return listxattr(target, list, size); },
                names) ||
            !AttributeNames(
                [&](char* list, std::size_t size) { return flistxattr(fd, list, size); }, given)) {
            return false;
        }
        for (std::string const& name : given) {
            if (std::find(names.begin(), names.end(), name) == names.end() &&
                fremovexattr(fd, name.c_str()) != 0) {
                return false;
            }
        }
        std::string value;
        std::string copy;
        for (std::string const& name : names) {
            char const* const key = name.c_str();
            if (!AttributeBytes(
                    [&](void* data, std::size_t size) { return getxattr(target, key, data, size); },
                    value) ||
                fsetxattr(fd, key, value.data(), value.size(), 0) != 0 ||
                !AttributeBytes(
                    [&](void* data, std::size_t size) { return fgetxattr(fd, key, data, size); },
                    copy) ||
                copy != value) {
                return false;
            }
        }
        return true;
    }

    bool WriteAll(char const* bytes, std::size_t size) {
        if (mStream) {
            // What the process printed so far comes first, in order.
            std::cout.flush();
            std::cerr.flush();
            std::fflush(stdout);
            std::fflush(stderr);
        }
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
        if (mTruncate) {
            if (ftruncate(mFd, 0) != 0) {
                mBuffer.clear();
                return false;
            }
            mTruncate = false;
        }
        bool const ok = WriteAll(mBuffer.data(), mBuffer.size());
        mBuffer.clear();
        return ok;
    }

    // Completes a write in place: a regular file's data is synced before it counts as saved.
    bool FinishInPlace() {
        int const fd = mFd;
        mFd = -1;
        struct stat info {};
        bool const synced = fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || mCalls.sync(fd) == 0;
        return close(fd) == 0 && synced;
    }

    // The new file could not take the target's place: its content is written into the
    // target in place, and the new file is removed.
    bool CopyInPlace() {
        int const source = mFd;  // still reads the new file's content once it is unlinked
        mFd = -1;
        RemoveNewFile();
        OpenInPlace(mTarget);
        bool ok = mFd >= 0;
        std::string chunk(bufferSize, '\0');
        for (off_t offset = 0; ok;) {
            ssize_t const got = pread(source, chunk.data(), chunk.size(), offset);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ok = got == 0 && Drain();  // an empty content still cuts the file
                break;
            }
            offset += got;
            mBuffer.assign(chunk.data(), static_cast<std::size_t>(got));
            ok = Drain();
        }
        close(source);
        if (!ok) {
            Discard();
            return false;
        }
        return FinishInPlace();
    }

    // The rename reaches the disk with the directory; a directory that cannot be synced
    // still holds the complete new file.
    static void SyncDirectory(std::string const& directory) {
        int const fd = OpenRetrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }

    // Closes (when open) and removes the new file.
    void RemoveNewFile() {
        if (!mTemp.empty()) {
            if (mFd >= 0) {
                close(mFd);
                mFd = -1;
            }
            unlink(mTemp.c_str());
            mTemp.clear();
        }
    }

    void Discard() {
        RemoveNewFile();
        if (mFd >= 0 && !mStream) {
            close(mFd);
        }
        mFd = -1;
        mFailed = true;
    }
};

}  // namespace SymbolicRegression::Utils
