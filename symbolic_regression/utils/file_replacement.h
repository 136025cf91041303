// Writing a file so that it replaces the old one whole: a reader, a crash or a failed
// write never leaves a file cut short, and the replacement changes nothing about who may
// read or write the file.
#pragma once

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "symbolic_regression/utils/save_target.h"

namespace SymbolicRegression::Utils {

/// Whether a replacement that met `error` before its rename writes the old file in place
/// instead: only when the new file may not be given what the old one has (not permitted, not
/// supported, more attributes than the system lists at once) or cannot be renamed over a
/// mount point. Running out of anything (space, quota, descriptors, memory) and an I/O error
/// fail the save and keep the old file whole, as does a file that is no longer the one found.
inline bool FallsBackInPlace(int error) {
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EINVAL ||
           error == E2BIG || error == EBUSY;
}

/// The system calls of a replacement that tests observe or make fail: the creation of the
/// new file, the sync of its data and of its directory, the rename over the target, all in
/// the target's directory, the listing of a file's extended attributes, and each write.
struct ReplacementCalls {
    int (*create)(int dir, char const* name, int flags, mode_t mode) = [](int dir, char const* name,
                                                                          int flags, mode_t mode) {
        return openat(dir, name, flags, mode);
    };
    int (*sync)(int fd) = &fsync;
    int (*rename)(int dir, char const* from, char const* to) =
        [](int dir, char const* from, char const* to) { return renameat(dir, from, dir, to); };
    ssize_t (*listAttributes)(int fd, char* names, std::size_t size) = &flistxattr;
    ssize_t (*write)(int fd, void const* bytes, std::size_t size) = &::write;
};

/// Writes the new content of a file, saved the way PlanSave decides, in the directory the
/// walk reached and under the name it found there. Replacing an existing file, the bytes go
/// to a new file beside it, created readable and writable by its owner only; it takes the
/// old file's owner, group, extended attributes (the ACL among them) and, just before Commit
/// renames it over the target, its permission bits. A new file is created as a shell's `>`
/// creates one: with what the umask, or the directory's default ACL, leaves of `rw-rw-rw-`.
/// Until the rename the old file stays whole, and a failure at any point removes the new
/// file. When the new file may not be given all of that, or the rename meets a mount point
/// (see FallsBackInPlace), the old file is written in place instead. The old file is only
/// ever opened through the descriptor the walk holds: it is read, and written in place, as
/// the very file the walk found. In place it is cut to the new content at the first write:
/// not atomic.
class FileReplacement {
public:
    /// Opens the new file (or the file written in place). IsOpen tells whether that worked.
    explicit FileReplacement(std::string const& path, ReplacementCalls calls = {})
        : mCalls(calls), mTarget(PlanSave(path)), mStream(mTarget.way == SaveWay::stream) {
        if (mStream) {
            mFd = mTarget.streamFd;
        } else if (mTarget.way == SaveWay::inPlace) {
            OpenInPlace();
        } else if (mTarget.way == SaveWay::replace && CreateBeside() && mTarget.walked.exists &&
                   !TakeOwnerAndAttributes()) {
            bool const inPlace = FallsBackInPlace(errno);
            Discard();
            if (inPlace) {
                OpenInPlace();
            }
        }
    }

    /// Without a successful Commit the new file is removed and the target is untouched
    /// (in place, untouched unless something was already written).
    ~FileReplacement() { Discard(); }

    bool IsOpen() const { return mFd >= 0; }

    /// Appends bytes to the new content; false once anything has failed.
    bool Write(void const* data, std::size_t size) {
        if (mFd >= 0 && mBuffer.size() + size <= bufferSize) {
            mBuffer.append(static_cast<char const*>(data), size);
            return true;
        }
        if (mFd >= 0 && Drain() && WriteAll(static_cast<char const*>(data), size)) {
            return true;
        }
        Discard();
        return false;
    }

    /// Writes what is buffered and completes the save: the new file is given the target's
    /// permission bits, synced, closed and renamed over the target; a file written in place
    /// is synced and closed; a standard stream is only written. True when all of it worked;
    /// otherwise the new file is removed and a replaced target is as it was.
    bool Commit() {
        if (mFd < 0 || !Drain()) {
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
        // and the ACL (setting it rewrites the group bits). When the new file may not take the
        // mode (the system drops a set-group-id bit for a group the writer is not in), its
        // content goes into the old file in place, which keeps its own.
        bool const existing = mTarget.walked.exists;
        mode_t const mode = KeptMode(mTarget.walked.file.st_mode);
        struct stat info {};
        if (existing && (fchmod(mFd, mode) != 0 || fstat(mFd, &info) != 0)) {
            return InPlaceOrFail(errno);
        }
        if (existing && (info.st_mode & 07777) != mode) {
            return InPlaceOrFail(EPERM);
        }
        // Invariant: the new file's data is on disk before the rename makes it visible, so
        // that after a crash the name holds the old file or the complete new one, never a
        // file whose data did not reach the disk. Another file under the name by now (a user
        // exchanged it) is not replaced.
        if (mCalls.sync(mFd) != 0 || (existing && !StillNamed())) {
            Discard();
            return false;
        }
        if (mCalls.rename(Directory(), mTemp.c_str(), mTarget.walked.name.c_str()) != 0) {
            // A bind-mounted file cannot be renamed over, whatever statx said of it.
            return existing ? InPlaceOrFail(errno) : (Discard(), false);
        }
        mTemp.clear();
        bool const closed = close(std::exchange(mFd, -1)) == 0;
        // The rename reaches the disk with the directory; a directory that cannot be opened
        // (one its user may not read) or synced (EINVAL) still holds the complete new file.
        Descriptor const directory(openat(Directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return closed &&
               (directory.Get() < 0 || mCalls.sync(directory.Get()) == 0 || errno == EINVAL);
    }

private:
    static constexpr std::size_t bufferSize = std::size_t{1} << 16;

    ReplacementCalls mCalls;
    SaveTarget mTarget;
    bool mStream;            ///< mFd is standard output or error
    int mFd = -1;            ///< the new file, the file written in place or the stream
    bool mTruncate = false;  ///< in place: the regular file is cut at the first write
    std::string mTemp;       ///< the new file's name; empty when writing in place or after Commit
    std::string mBuffer;

    int Directory() const { return mTarget.walked.directory.Get(); }

    // The old file's permission bits for the new one. A user other than root loses the
    // set-user-id bit, and the set-group-id bit of a group-executable file, as the system
    // takes them from a file that such a user writes.
    static mode_t KeptMode(mode_t old) {
        mode_t const lost = geteuid() == 0 ? 0 : (old & S_IXGRP) != 0 ? S_ISUID | S_ISGID : S_ISUID;
        return old & 07777 & ~lost;
    }

    // Opens the file the walk found for writing in place, through the descriptor the walk
    // holds: whatever is now under its name (a link, a FIFO, another file) is never opened,
    // and the open waits for a lease as `>` does. It is written only if its name still leads
    // to it once open (see StillNamed); a regular file is cut at the first write. Where the
    // walk found no file (an append-only directory), one is created under the name, as `>` does.
    void OpenInPlace() {
        WalkedPath const& w = mTarget.walked;
        if (!w.exists) {
            Create(w.name, O_WRONLY | O_NOCTTY, 0666);
            return;
        }
        mFd = OpenHeld(w.entry.Get(), O_WRONLY);
        struct stat info {};
        if (mFd >= 0 && (fstat(mFd, &info) != 0 || !SameFile(info, w.file) || !StillNamed())) {
            close(std::exchange(mFd, -1));
        }
        mTruncate = mFd >= 0 && S_ISREG(info.st_mode);
    }

    // Whether the name still leads to the file found (one reached in /proc has no own name).
    bool StillNamed() const {
        struct stat named {};
        WalkedPath const& w = mTarget.walked;
        return w.onProc ||
               (fstatat(Directory(), w.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                SameFile(named, w.file));
    }

    // Creates `name` in the target's directory, where nothing may have that name yet.
    void Create(std::string const& name, int flags, mode_t mode) {
        do {
            mFd = mCalls.create(Directory(), name.c_str(),
                                flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (mFd < 0 && errno == EINTR);
    }

    // Creates the new file beside the target under a name nobody can guess, drawn again when
    // it is taken. Replacing a file, it is readable and writable by its owner only: nobody
    // else can open it before it has the target's permissions.
    bool CreateBeside() {
        static constexpr char digits[] =
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
        std::string stem = ".";  // a long name is shortened so that the new one still fits
        stem.append(mTarget.walked.name, 0, 200).append(".tmp-");
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[12];
            if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
                return false;
            }
            std::string name = stem;
            for (unsigned char byte : random) {
                name += digits[byte & 63];
            }
            Create(name, O_RDWR, mTarget.walked.exists ? 0600 : 0666);
            if (mFd >= 0 || errno != EEXIST) {
                mTemp = mFd >= 0 ? name : "";
                break;
            }
        }
        return mFd >= 0;
    }

    // The attribute names (`key` null) or the value of `key` of the file open as `fd`, asked
    // first for their size; false when that fails, a value that grew meanwhile too.
    bool Attribute(int fd, char const* key, std::string& bytes) const {
        auto get = [&](char* to, std::size_t size) {
            return key == nullptr ? mCalls.listAttributes(fd, to, size)
                                  : fgetxattr(fd, key, to, size);
        };
        ssize_t const size = get(nullptr, 0);
        bytes.assign(static_cast<std::size_t>(std::max<ssize_t>(size, 0)), '\0');
        ssize_t const got = size < 0 ? size : get(bytes.data(), bytes.size());
        bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        return got >= 0;
    }

    // The names of the extended attributes of the file open as `fd`; false when they cannot
    // be listed (E2BIG for more than the system lists at once). A file system without
    // extended attributes has none.
    bool AttributeNames(int fd, std::vector<std::string>& names) const {
        std::string list;
        if (!Attribute(fd, nullptr, list)) {
            return errno == ENOTSUP;
        }
        for (std::size_t at = 0; at < list.size(); at += names.back().size() + 1) {
            names.emplace_back(list.c_str() + at);
        }
        return true;
    }

    // Gives the new file the old one's owner and group, then exactly its extended attributes:
    // one the new file got from elsewhere (a directory's default ACL) is removed. The old
    // file, a regular file, is read through the descriptor the walk holds, whatever is under
    // its name by now; the open waits for a lease. On failure, errno tells why.
    bool TakeOwnerAndAttributes() {
        WalkedPath const& w = mTarget.walked;
        Descriptor const old(OpenHeld(w.entry.Get(), O_RDONLY));
        std::vector<std::string> names;
        std::vector<std::string> given;
        if (old.Get() < 0 || fchown(mFd, w.file.st_uid, w.file.st_gid) != 0 ||
            !AttributeNames(old.Get(), names) || !AttributeNames(mFd, given)) {
            return false;
        }
        for (std::string const& name : given) {
            if (std::find(names.begin(), names.end(), name) == names.end() &&
                fremovexattr(mFd, name.c_str()) != 0) {
                return false;
            }
        }
        std::string value;
        for (std::string const& name : names) {
            if (!Attribute(old.Get(), name.c_str(), value) ||
                fsetxattr(mFd, name.c_str(), value.data(), value.size(), 0) != 0) {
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
            std::fflush(nullptr);
        }
        while (size > 0) {
            ssize_t const written = mCalls.write(mFd, bytes, size);
            if (written == 0 || (written < 0 && errno != EINTR)) {
                return false;  // a write that takes nothing would be tried forever
            }
            bytes += std::max<ssize_t>(written, 0);
            size -= static_cast<std::size_t>(std::max<ssize_t>(written, 0));
        }
        return true;
    }

    bool Drain() {
        bool const ok = !std::exchange(mTruncate, false) || ftruncate(mFd, 0) == 0;
        bool const written = ok && WriteAll(mBuffer.data(), mBuffer.size());
        mBuffer.clear();
        return written;
    }

    // Completes a write in place: a regular file's data is synced before it counts as saved,
    // unless its file system has no sync to give (EINVAL: a file in /proc).
    bool FinishInPlace() {
        int const fd = std::exchange(mFd, -1);
        struct stat info {};
        bool const synced = fstat(fd, &info) == 0 &&
                            (!S_ISREG(info.st_mode) || mCalls.sync(fd) == 0 || errno == EINVAL);
        return close(fd) == 0 && synced;
    }

    // The new file could not take the target's place for `error`: when FallsBackInPlace, its
    // content is written into the target in place; the new file is removed either way.
    bool InPlaceOrFail(int error) {
        if (!FallsBackInPlace(error)) {
            Discard();
            return false;
        }
        Descriptor const source(std::exchange(mFd, -1));  // still readable once unlinked
        Discard();
        OpenInPlace();
        std::string chunk(bufferSize, '\0');
        bool ok = mFd >= 0;
        for (off_t at = 0; ok;) {
            ssize_t const got = pread(source.Get(), chunk.data(), chunk.size(), at);
            mBuffer.assign(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            ok = got >= 0 && Drain();  // an empty content still cuts the file
            if (got <= 0) {
                break;
            }
            at += got;
        }
        return ok ? FinishInPlace() : (Discard(), false);
    }

    // Closes the descriptor, unless it is a standard stream, and removes the new file.
    void Discard() {
        if (mFd >= 0 && !mStream) {
            close(mFd);
        }
        mFd = -1;
        if (!mTemp.empty()) {
            unlinkat(Directory(), std::exchange(mTemp, {}).c_str(), 0);
        }
    }
};

}  // namespace SymbolicRegression::Utils
