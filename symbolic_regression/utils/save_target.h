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
    inPlace,  ///< the existing file (or device) is opened and rewritten: not atomic
    stream,   ///< the path is descriptor 1 or 2 of this process: written through it
};

/// What the decision rests on, as the walk and the system reported it.
struct SaveFacts {
    bool reached = false;  ///< the walk reached the target's directory
    bool exists = false;   ///< the target exists; the fields below up to `mountRoot` describe it
    bool onProc = false;
    mode_t mode = 0;
    uid_t owner = 0;
    nlink_t links = 1;
    bool stream = false;      ///< it is this process's standard output or error
    bool writable = false;    ///< the user may write it
    bool appendOnly = false;  ///< append-only or immutable: it cannot be cut or replaced
    bool mountRoot = false;   ///< a mount point (a bind-mounted file): it cannot be renamed over
    mode_t placeMode = 0;     ///< the directory
    uid_t placeOwner = 0;
    bool placeWritable = false;  ///< the user may create and remove names in the directory
    uid_t user = 0;              ///< the effective user running the save
};

/// The way to save a target. A directory, and an existing file the user may not write to
/// (permission bits, ACL, a read-only file system, append-only or immutable), is refused, as a
/// shell's `>` refuses it, and so is one that another user planted in a sticky, world-writable
/// directory (as the kernel's fs.protected_regular refuses it, whatever that setting is). A regular
/// file is replaced through a new file unless that cannot keep it whole or the same file: it
/// has more than one hard link, is a mount point, or its directory takes no new name. Those,
/// devices, FIFOs and files named through /proc are written in place. Whether the new file
/// can keep the old one's owner and attributes is only known once it exists: FileReplacement
/// checks that and then falls back in place itself.
inline SaveWay DecideSave(SaveFacts const& f) {
    if (!f.reached) {
        return SaveWay::refused;
    }
    if (!f.exists) {
        return f.placeWritable && !f.onProc ? SaveWay::replace : SaveWay::refused;
    }
    if (f.stream) {
        return SaveWay::stream;
    }
    bool const shared = (f.placeMode & S_ISVTX) != 0 && (f.placeMode & S_IWOTH) != 0;
    bool const planted = shared && f.owner != f.user && f.owner != f.placeOwner;
    if (planted || !f.writable || f.appendOnly || S_ISDIR(f.mode)) {
        return SaveWay::refused;
    }
    bool const whole = S_ISREG(f.mode) && !f.onProc && f.links == 1 && !f.mountRoot;
    return whole && f.placeWritable ? SaveWay::replace : SaveWay::inPlace;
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
    SaveFacts facts;
    facts.reached = w.directory.Get() >= 0;
    facts.exists = w.exists;
    facts.onProc = w.onProc;
    facts.mode = w.file.st_mode;
    facts.owner = w.file.st_uid;
    facts.links = w.file.st_nlink;
    facts.placeMode = w.place.st_mode;
    facts.placeOwner = w.place.st_uid;
    facts.user = geteuid();
    if (facts.reached) {
        int const dir = w.directory.Get();
        char const* const name = w.name.c_str();
        int const follow = w.onProc ? 0 : AT_SYMLINK_NOFOLLOW;
        facts.placeWritable = faccessat(dir, ".", W_OK, AT_EACCESS) == 0;
        facts.writable = faccessat(dir, name, W_OK, AT_EACCESS | follow) == 0;
        struct statx more {};
        if (w.exists && statx(dir, name, follow, 0, &more) == 0) {
            auto const has = [&](auto attribute) {
                return (more.stx_attributes_mask & more.stx_attributes & attribute) != 0;
            };
            facts.appendOnly = has(STATX_ATTR_APPEND) || has(STATX_ATTR_IMMUTABLE);
            facts.mountRoot = has(STATX_ATTR_MOUNT_ROOT);
        }
    }
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (w.exists && plan.streamFd < 0 && fstat(fd, &stream) == 0 && SameFile(stream, w.file)) {
            plan.streamFd = fd;
        }
    }
    facts.stream = plan.streamFd >= 0;
    plan.way = DecideSave(facts);
    return plan;
}

}  // namespace SymbolicRegression::Utils
