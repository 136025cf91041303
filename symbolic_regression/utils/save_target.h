// Deciding how a file is saved: replaced through a new file, written in place, written
// through the process's own standard output or error, or refused. A save and the check a
// run makes before it searches both ask PlanSave, so they cannot disagree.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "symbolic_regression/utils/path_walk.h"

namespace SymbolicRegression::Utils {

enum class SaveWay {
    refused,  ///< the save must fail and write nothing
    replace,  ///< a new file beside the target is renamed over it
    inPlace,  ///< the existing file (or device) is rewritten, or a new one created: not atomic
    stream,   ///< the path is descriptor 1 or 2 of this process: written through it
};

/// What the decision rests on: what the walk found, and what the system says of it.
struct SaveFacts {
    bool reached = false;  ///< the walk reached the target's directory, `place`
    bool exists = false;   ///< the target, `file`, exists
    bool onProc = false;
    struct stat file {};
    struct stat place {};
    bool stream = false;         ///< the file is this process's standard output or error
    bool writable = false;       ///< the user may write the file
    bool appendOnly = false;     ///< append-only or immutable: it cannot be cut or replaced
    bool mountRoot = false;      ///< a mount point (a bind-mounted file): it cannot be renamed over
    bool placeWritable = false;  ///< the user may add and remove names in the directory
    uid_t user = 0;
    bool placeAppendOnly = false;  ///< the directory keeps every name: nothing is renamed over
};

/// The way to save a target. A directory is refused, and so is an existing file the user
/// may not write (permission bits, ACL, a read-only file system, append-only or immutable),
/// as a shell's `>` refuses it, and one another user planted in a sticky, world-writable
/// directory, as fs.protected_regular refuses it whatever that setting is. A regular file
/// is replaced through a new file unless that would not keep it whole or the same file: it
/// has more than one hard link, is a mount point, or its directory takes no new name. Those,
/// devices, FIFOs and files in /proc are written in place. Whether the new file can keep the
/// old one's owner and attributes is only known once it exists: FileReplacement checks that
/// and then falls back in place itself. In an append-only directory, where a new file could
/// be neither renamed nor removed, a save does what `>` does: it writes an existing file in
/// place and creates a new one under its own name.
inline SaveWay DecideSave(SaveFacts const& f) {
    SaveWay const renamed = f.placeAppendOnly ? SaveWay::inPlace : SaveWay::replace;
    if (!f.reached || !f.exists) {
        return f.reached && f.placeWritable && !f.onProc ? renamed : SaveWay::refused;
    }
    if (f.stream) {
        return SaveWay::stream;
    }
    bool const planted = !TrustedIn(f.place, f.file.st_uid, f.user);
    if (planted || !f.writable || f.appendOnly || S_ISDIR(f.file.st_mode)) {
        return SaveWay::refused;
    }
    bool const whole = S_ISREG(f.file.st_mode) && f.file.st_nlink == 1 && !f.onProc && !f.mountRoot;
    return whole && f.placeWritable ? renamed : SaveWay::inPlace;
}

/// A walked path and the way it is saved.
struct SaveTarget {
    WalkedPath walked;
    SaveWay way = SaveWay::refused;
    int streamFd = -1;  ///< the descriptor of SaveWay::stream
};

/// Walks `path` (see WalkPath) and decides how it is saved.
inline SaveTarget PlanSave(std::string const& path) {
    SaveTarget plan{WalkPath(path)};
    WalkedPath const& w = plan.walked;
    int const dir = w.directory.Get();
    // A removed directory (a working directory reached through /proc) takes no new name.
    SaveFacts f{dir >= 0 && w.place.st_nlink > 0, w.exists, w.onProc, w.file, w.place};
    f.user = geteuid();
    f.placeWritable = f.reached && faccessat(dir, ".", W_OK, AT_EACCESS) == 0;
    f.writable = w.exists && faccessat(w.entry.Get(), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
    auto flags = [](int fd) -> unsigned long long {  // those the file system reports
        struct statx more {};
        return statx(fd, "", AT_EMPTY_PATH, 0, &more) == 0
                   ? more.stx_attributes_mask & more.stx_attributes
                   : 0;
    };
    unsigned long long const known = w.exists ? flags(w.entry.Get()) : 0;
    f.appendOnly = (known & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
    f.mountRoot = (known & STATX_ATTR_MOUNT_ROOT) != 0;
    f.placeAppendOnly = f.reached && (flags(dir) & STATX_ATTR_APPEND) != 0;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (w.exists && plan.streamFd < 0 && fstat(fd, &stream) == 0 && SameFile(stream, w.file)) {
            plan.streamFd = fd;
        }
    }
    f.stream = plan.streamFd >= 0;
    plan.way = DecideSave(f);
    return plan;
}

}  // namespace SymbolicRegression::Utils
