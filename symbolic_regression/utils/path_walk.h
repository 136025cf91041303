// Walking a path one part at a time, so that a save acts on the directory it reached and
// the file it found there, never on whatever the path names by the time it is used again.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace SymbolicRegression::Utils {

/// An open file descriptor, closed by its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : mFd(fd) {}
    Descriptor(Descriptor&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    Descriptor& operator=(Descriptor other) noexcept {
        std::swap(mFd, other.mFd);
        return *this;
    }
    ~Descriptor() {
        if (mFd >= 0) {
            close(mFd);
        }
    }
    int Get() const { return mFd; }

private:
    int mFd = -1;
};

/// Opens the file an O_PATH descriptor stands for, by /proc/self/fd: that very file, never
/// what is under its name now. The open waits for a lease on it, as an open by name does.
inline int OpenHeld(int held, int flags) {
    std::string const path = "/proc/self/fd/" + std::to_string(held);
    int fd = -1;
    while ((fd = open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    return fd;
}

inline bool SameFile(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Where a path led: the directory of its last part, held open, and what that part is.
struct WalkedPath {
    Descriptor directory;  ///< an O_PATH descriptor; not open when the walk failed
    struct stat place {};  ///< the directory
    std::string name;      ///< the last part, an entry of the directory
    bool exists = false;   ///< `entry`, an O_PATH descriptor, and `file` describe the entry
    Descriptor entry;
    struct stat file {};
    bool onProc = false;  ///< the entry is in /proc, where a link names an open file
};

/// Whether a file or link of `owner` in the directory `place` may be trusted by `user`: in a
/// sticky, world-writable directory (/tmp) only what belongs to the user or to the
/// directory's owner is. This is the kernel's rule for links when fs.protected_symlinks is
/// set and for existing files when fs.protected_regular is, applied here whatever those
/// settings are, so that what another user planted in /tmp cannot redirect or receive a save.
inline bool TrustedIn(struct stat const& place, uid_t owner, uid_t user) {
    bool const shared = (place.st_mode & S_ISVTX) != 0 && (place.st_mode & S_IWOTH) != 0;
    return !shared || owner == user || owner == place.st_uid;
}

namespace PathWalkDetail {

constexpr int maxLinks = 40;  // as many as the kernel follows in one path
constexpr long procMagic = 0x9fa0;

}  // namespace PathWalkDetail

/// Walks `path` as the kernel would, one part at a time: each part is opened relative to the
/// directory before it without following a link, and a link is read and followed only under
/// the rule of TrustedIn, at most 40 times; a link in /proc (/proc/self/cwd, /proc/self/fd/3)
/// is opened by the system, which follows it to the object it stands for. The last part is
/// only looked at: the walk reports what it is, if anything, and keeps its directory open
/// for the save's later steps. A failed walk (a missing or unsearchable directory, a part that is
/// no directory, a link that may not be followed, too many links, a path ending in a directory)
/// leaves the directory closed.
inline WalkedPath WalkPath(std::string const& path) {
    using namespace PathWalkDetail;
    WalkedPath walked;
    auto enter = [&](bool root) {
        walked.directory = Descriptor(open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return walked.directory.Get() >= 0 && fstat(walked.directory.Get(), &walked.place) == 0;
    };
    std::string rest = path;  // what is left to walk; a link's target goes in front of it
    bool inside = enter(path.starts_with('/'));
    for (int links = 0; inside;) {
        int const directory = walked.directory.Get();
        std::size_t const start = rest.find_first_not_of('/');
        if (start == std::string::npos) {
            break;  // nothing named, or a path ending in a directory
        }
        std::size_t const end = std::min(rest.find('/', start), rest.size());
        std::string const part = rest.substr(start, end - start);
        rest.erase(0, end);
        bool const last = rest.empty();
        Descriptor found(openat(directory, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        int const missing = found.Get() < 0 ? errno : 0;
        struct stat info {};
        struct statfs fileSystem {};
        bool const inProc = fstatfs(directory, &fileSystem) == 0 && fileSystem.f_type == procMagic;
        walked.onProc = last && inProc;
        if ((missing == 0 && fstat(found.Get(), &info) != 0) ||
            (last && (part == "." || part == ".."))) {
            break;
        }
        if (missing == 0 && S_ISLNK(info.st_mode)) {
            if (!TrustedIn(walked.place, info.st_uid, geteuid()) || ++links > maxLinks) {
                break;
            }
            if (inProc) {
                // A link in /proc stands for an object (a working directory, an open file)
                // that its text only describes, maybe wrongly ("/tmp/x (deleted)"): the
                // system itself goes to the object.
                found = Descriptor(openat(directory, part.c_str(), O_PATH | O_CLOEXEC));
                if (found.Get() < 0 || fstat(found.Get(), &info) != 0) {
                    break;
                }
            } else {
                std::string target(4096, '\0');
                ssize_t const size = readlinkat(found.Get(), "", target.data(), target.size());
                if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) {
                    break;
                }
                rest.insert(0, target.data(), static_cast<std::size_t>(size));
                inside = rest[0] != '/' || enter(true);
                continue;
            }
        }
        if (last && (missing == 0 || missing == ENOENT)) {
            walked.name = part;
            walked.exists = missing == 0;
            walked.file = info;
            walked.entry = std::move(found);
            return walked;
        }
        inside = missing == 0 && S_ISDIR(info.st_mode);
        walked.directory = std::move(found);
        walked.place = info;
    }
    return WalkedPath{};
}

}  // namespace SymbolicRegression::Utils
