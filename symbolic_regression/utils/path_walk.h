// Walking a path one part at a time, so that a save acts on the directory it reached and
// the file it found there, never on whatever the path names by the time it is used again.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <utility>

namespace SymbolicRegression::Utils {

/// An open file descriptor, closed by its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : mFd(fd) {}
    Descriptor(Descriptor&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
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

/// Whether two status records describe the same file.
inline bool SameFile(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Where a path led: the directory of its last part, held open, and what that part is.
struct WalkedPath {
    Descriptor directory;  ///< O_PATH descriptor; not open when the walk failed
    struct stat place {};  ///< the directory
    std::string name;      ///< the last part, an entry of the directory
    bool exists = false;   ///< `file` describes the entry
    struct stat file {};
    bool onProc =
        false;  ///< the entry is in /proc: a link there names an open file, to be followed
};

namespace PathWalkDetail {

constexpr int maxLinks = 40;  // as many as the kernel follows in one path
constexpr long procMagic = 0x9fa0;

// The kernel's rule for links when fs.protected_symlinks is set, applied here whatever that
// setting is: a link in a sticky, world-writable directory is followed only when it belongs
// to the user running the tool or to the directory's owner, so that a link another user
// planted in /tmp cannot redirect a save.
inline bool MayFollow(struct stat const& link, struct stat const& place) {
    bool const shared = (place.st_mode & S_ISVTX) != 0 && (place.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == place.st_uid;
}

// Puts the parts of `path` in front of `parts`. A trailing slash adds ".": the path then
// names a directory, which no save writes.
inline void PrependParts(std::string const& path, std::deque<std::string>& parts) {
    std::deque<std::string> added;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t const slash = std::min(path.find('/', at), path.size());
        if (slash > at) {
            added.push_back(path.substr(at, slash - at));
        }
        at = slash + 1;
    }
    if (!path.empty() && path.back() == '/') {
        added.push_back(".");
    }
    parts.insert(parts.begin(), added.begin(), added.end());
}

}  // namespace PathWalkDetail

/// Walks `path` as the kernel would, one part at a time: each part is opened relative to the
/// directory before it without following a link, and a link is followed by reading it, only
/// under the shared-directory rule above and at most 40 times. The last part is not opened
/// for use: the walk reports what it is (nothing, when it does not exist). Its directory
/// stays open for the save's later steps. A /proc link such as /proc/self/fd/1 names an open
/// file rather than a path; as the last part it is reported as such, with that file's status.
/// The directory is not open when the walk fails: a missing or unsearchable directory, a part
/// that is no directory, a link that may not be followed, too many links, a path ending in
/// a directory.
inline WalkedPath WalkPath(std::string const& path) {
    using namespace PathWalkDetail;
    WalkedPath walked;
    std::deque<std::string> parts;
    PrependParts(path, parts);
    Descriptor directory;
    struct stat place {};
    auto enterRoot = [&](bool absolute) {
        directory = Descriptor(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return directory.Get() >= 0 && fstat(directory.Get(), &place) == 0;
    };
    bool inside = !path.empty() && enterRoot(path[0] == '/');
    for (int links = 0; inside && !parts.empty();) {
        std::string const part = std::move(parts.front());
        parts.pop_front();
        bool const last = parts.empty();
        if (last && (part == "." || part == "..")) {
            break;
        }
        Descriptor found(openat(directory.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        bool const exists = found.Get() >= 0 && fstat(found.Get(), &info) == 0;
        struct statfs fileSystem {};
        bool const onProc =
            last && fstatfs(directory.Get(), &fileSystem) == 0 && fileSystem.f_type == procMagic;
        if (exists && S_ISLNK(info.st_mode)) {
            if (!MayFollow(info, place) || ++links > maxLinks) {
                break;
            }
            if (!onProc) {
                std::string target(4096, '\0');
                ssize_t const size = readlinkat(found.Get(), "", target.data(), target.size());
                if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) {
                    break;
                }
                target.resize(static_cast<std::size_t>(size));
                PrependParts(target, parts);
                inside = target[0] != '/' || enterRoot(true);
                continue;
            }
            if (fstatat(directory.Get(), part.c_str(), &info, 0) != 0) {
                break;
            }
        }
        if (last) {
            if (!exists && errno != ENOENT) {
                break;
            }
            walked.directory = std::move(directory);
            walked.place = place;
            walked.name = part;
            walked.exists = exists;
            walked.file = info;
            walked.onProc = onProc;
            return walked;
        }
        if (!exists || !S_ISDIR(info.st_mode)) {
            break;
        }
        directory = std::move(found);
        place = info;
    }
    return WalkedPath{};
}

}  // namespace SymbolicRegression::Utils
