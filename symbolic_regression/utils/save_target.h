// Deciding how a file is saved: replaced through a new file, written in place, written
// through the process's own standard output or error, or refused. A save and the check a
// run makes before it searches both ask PlanSave, so they cannot disagree.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace SymbolicRegression::Utils {

enum class SaveWay {
    refused,  ///< the save must fail and write nothing
    replace,  ///< a new file beside the target is renamed over it
    inPlace,  ///< the existing file (or device) is opened and rewritten: not atomic
    stream,   ///< the path is descriptor 1 or 2 of this process: written through it
};

struct SaveTarget {
    SaveWay way = SaveWay::refused;
    std::string path;         ///< what is opened or renamed over
    bool exists = false;      ///< `existing` describes path
    struct stat existing {};  ///< the file replaced or written in place
    int streamFd = -1;        ///< the descriptor of SaveWay::stream
};

namespace SaveTargetDetail {

constexpr int maxLinks = 40;  // as the kernel allows in one path

inline std::string DirectoryOf(std::string const& path) {
    std::size_t const slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rule the kernel applies to links when fs.protected_symlinks is set, applied here
// whatever that setting is: a link in a sticky, world-writable directory is followed only
// when it belongs to the user running the tool or to the directory's owner, so that a
// link another user planted in /tmp cannot redirect the save.
inline bool MayFollow(struct stat const& link, std::string const& directory) {
    struct stat place {};
    if (stat(directory.c_str(), &place) != 0) {
        return false;
    }
    bool const shared = (place.st_mode & S_ISVTX) != 0 && (place.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == place.st_uid;
}

// Follows the chain of symbolic links that `path` starts; `target` is the name the chain
// ends in, which need not exist. A link inside /proc names an open file rather than a
// directory entry: the chain stops there and `target` is that link (`viaProc`). False for
// a chain that cannot or may not be followed.
inline bool FollowLinks(std::string const& path, std::string& target, bool& viaProc) {
    target = path;
    viaProc = false;
    for (int hop = 0; hop <= maxLinks; ++hop) {
        struct stat link {};
        if (lstat(target.c_str(), &link) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(link.st_mode)) {
            return true;
        }
        std::string const directory = DirectoryOf(target);
        if (!MayFollow(link, directory)) {
            return false;
        }
        struct statfs fileSystem {};
        constexpr long procMagic = 0x9fa0;
        if (statfs(directory.c_str(), &fileSystem) == 0 && fileSystem.f_type == procMagic) {
            viaProc = true;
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

// The descriptor, 1 or 2, that is open on the same file as `info`; -1 when none is.
inline int StandardStreamOf(struct stat const& info) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (fstat(fd, &stream) == 0 && stream.st_dev == info.st_dev &&
            stream.st_ino == info.st_ino) {
            return fd;
        }
    }
    return -1;
}

// Whether `path` is the root of a mount (a bind-mounted file): renaming over it fails.
inline bool IsMountRoot(std::string const& path) {
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), 0, 0, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
#endif
    (void)path;
    return false;  // unknown here: a rename that fails with EBUSY still falls back in place
}

}  // namespace SaveTargetDetail

/// How the file at `path` is saved. Links are followed (a link stays a link and the file it
/// points to is saved) unless the shared-directory rule above forbids it. An existing file
/// the process may not write to (permission bits, ACL, a read-only file system) is refused,
/// as a shell's `>` refuses it. A regular file is replaced through a new file unless it has
/// more than one hard link or is a mount point; those, devices, FIFOs and files named
/// through /proc are written in place. Whether the new file can keep the old one's owner and
/// attributes is only known once it exists: FileReplacement checks that and then falls back
/// in place itself.
inline SaveTarget PlanSave(std::string const& path) {
    using namespace SaveTargetDetail;
    SaveTarget plan;
    bool viaProc = false;
    if (path.empty() || !FollowLinks(path, plan.path, viaProc)) {
        return plan;
    }
    if (viaProc) {
        plan.path = path;  // the original spelling keeps what /proc's descriptor links mean
    }
    if (stat(plan.path.c_str(), &plan.existing) != 0) {
        if (errno == ENOENT && !viaProc) {
            plan.way = SaveWay::replace;
        }
        return plan;
    }
    plan.exists = true;
    plan.streamFd = StandardStreamOf(plan.existing);
    if (plan.streamFd >= 0) {
        plan.way = SaveWay::stream;
        return plan;
    }
    if (faccessat(AT_FDCWD, plan.path.c_str(), W_OK, AT_EACCESS) != 0) {
        return plan;
    }
    bool const ordinary = S_ISREG(plan.existing.st_mode) && !viaProc &&
                          plan.existing.st_nlink == 1 && !IsMountRoot(plan.path);
    plan.way = ordinary ? SaveWay::replace : SaveWay::inPlace;
    return plan;
}

}  // namespace SymbolicRegression::Utils
