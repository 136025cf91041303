// Replacing a file whole: interrupted and failed saves, readers meanwhile, links, modes,
// owners and attributes, files written in place and files that are not regular.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "symbolic_regression/utils/file_io.h"
#include "symbolic_regression/utils/file_replacement.h"
#include "tests/support/free_ids.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using SymbolicRegression::Utils::FileReplacement;
using SymbolicRegression::Utils::ReadFile;
using SymbolicRegression::Utils::ReplacementCalls;
using SymbolicRegression::Utils::WriteFile;

class Replacement : public testing::Test {
protected:
    std::string Path(std::string const& name) const { return (mDir / name).string(); }

    /// Names in the directory, so that a leftover new file shows.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(mDir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::TempDir const mTemp;
    fs::path const mDir = mTemp.Path();
};

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int InChild(Body body) {
    pid_t const pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Runs `body` in a child process as user `uid` of group `gid` with the supplementary
// groups `groups`; true when the body returned true there.
template <typename Body>
bool AsUser(uid_t uid, gid_t gid, std::vector<gid_t> const& groups, Body body) {
    int const status = InChild([&] {
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(2);
        }
        _exit(body() ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become " << uid;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Users of the tests that run as others, and a group: ids no account and no running process
// has.
std::vector<id_t> const freeIds = TestSupport::FreeIds(3);
uid_t const owner = freeIds[0];
uid_t const teammate = freeIds[1];
gid_t const team = freeIds[2];

std::string Content(std::string const& path) {
    Bytes const bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool Save(std::string const& path, std::string const& text) {
    return WriteFile(path, Bytes(text.begin(), text.end()));
}

struct stat StatOf(std::string const& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

// What the injected system calls of a replacement saw.
struct Observed {
    std::string target;              ///< the path replaced
    std::vector<mode_t> created;     ///< permission bits of each new file just after its creation
    std::vector<std::string> names;  ///< the names asked for, in order
    int taken = 0;                   ///< how many names, first, to answer as taken
    struct Sync {
        ino_t file;      ///< the file synced
        ino_t atTarget;  ///< the file the target's name held then
        mode_t mode;     ///< the synced file's permission bits
    };
    std::vector<Sync> syncs;
};
Observed observed;

ReplacementCalls Observing(std::string const& target) {
    observed = Observed{};
    observed.target = target;
    ReplacementCalls calls;
    calls.create = [](int dir, char const* name, int flags, mode_t mode) {
        observed.names.push_back(name);
        if (observed.taken > 0) {
            --observed.taken;
            errno = EEXIST;
            return -1;
        }
        int const fd = openat(dir, name, flags, mode);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0) {
            observed.created.push_back(info.st_mode & 07777);
        }
        return fd;
    };
    calls.sync = [](int fd) {
        struct stat file {};
        struct stat target {};
        fstat(fd, &file);
        ino_t const atTarget = stat(observed.target.c_str(), &target) == 0 ? target.st_ino : 0;
        observed.syncs.push_back({file.st_ino, atTarget, file.st_mode & 07777});
        return fsync(fd);
    };
    return calls;
}

bool Replace(std::string const& path, std::string const& text, ReplacementCalls calls) {
    FileReplacement file(path, calls);
    return file.IsOpen() && file.Write(text.data(), text.size()) && file.Commit();
}

// A POSIX ACL as the system.posix_acl_* attributes hold it: entries of tag, permissions, id.
std::string Acl(std::vector<std::array<std::uint32_t, 3>> const& entries) {
    std::string blob;
    auto put = [&blob](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            blob += static_cast<char>((value >> (8 * i)) & 0xff);
        }
    };
    put(2, 4);  // version
    for (auto const& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return blob;
}
constexpr std::uint32_t userObj = 0x01, namedUser = 0x02, groupObj = 0x04, mask = 0x10,
                        other = 0x20, noId = 0xffffffff;

std::string Attribute(std::string const& path, char const* name) {
    std::string value(4096, '\0');
    ssize_t const size = getxattr(path.c_str(), name, value.data(), value.size());
    return size < 0 ? "<none>" : value.substr(0, static_cast<std::size_t>(size));
}

TEST_F(Replacement, KilledHalfwayLeavesTheOldFile) {
    Bytes const old(3 << 20, 'o');
    ASSERT_TRUE(WriteFile(Path("m.bin"), old));
    int const status = InChild([&] {
        FileReplacement file(Path("m.bin"));
        Bytes const half(2 << 20, 'n');  // beyond the buffer: it reaches the new file
        if (file.IsOpen() && file.Write(half.data(), half.size())) {
            raise(SIGKILL);
        }
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
    EXPECT_EQ(ReadFile(Path("m.bin")), old);
    // The killed writer could not remove its new file: it is there, beside the target.
    std::vector<std::string> const names = Names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(fs::file_size(mDir / names[0]), std::size_t{2} << 20);
    EXPECT_EQ(names[1], "m.bin");
}

TEST_F(Replacement, FailedWriteLeavesTheOldFileAndNoNewOne) {
    Bytes const old(5000, 'o');
    ASSERT_TRUE(WriteFile(Path("m.bin"), old));
    // A file size limit makes the write fail after the new file was opened.
    int const status = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit const limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(WriteFile(Path("m.bin"), Bytes(100000, 'n')) ? 1 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed write was reported as saved";
    EXPECT_EQ(ReadFile(Path("m.bin")), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});
}

TEST_F(Replacement, ReaderSeesTheOldOrTheNewFileWhole) {
    Bytes const small(1 << 20, 's');
    Bytes const large(2 << 20, 'l');
    ASSERT_TRUE(WriteFile(Path("m.bin"), small));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(WriteFile(Path("m.bin"), i % 2 == 0 ? large : small));
        }
        done = true;
    });
    int partial = 0;
    int reads = 0;
    while (!done) {
        Bytes const seen = ReadFile(Path("m.bin"));
        partial += seen == small || seen == large ? 0 : 1;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

TEST_F(Replacement, ExistingFileKeepsItsPermissionBits) {
    ASSERT_TRUE(WriteFile(Path("m.bin"), Bytes{1}));
    fs::permissions(Path("m.bin"), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_exec);
    ASSERT_TRUE(WriteFile(Path("m.bin"), Bytes{2, 3}));
    EXPECT_EQ(fs::status(Path("m.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_exec);

    // A new file gets what the process's umask leaves of 0666.
    mode_t const mask = umask(0);
    umask(mask);
    ASSERT_TRUE(WriteFile(Path("new.bin"), Bytes{1}));
    struct stat info {};
    ASSERT_EQ(stat(Path("new.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(Replacement, LinkStaysAndItsFileIsReplaced) {
    fs::create_directory(mDir / "real");
    ASSERT_TRUE(WriteFile(Path("real/m.bin"), Bytes{1}));
    fs::create_symlink("real/m.bin", mDir / "relative");      // resolved beside the link
    fs::create_symlink(mDir / "relative", mDir / "chained");  // a link to a link
    fs::create_symlink("real/new.bin", mDir / "dangling");    // its file does not exist yet

    ASSERT_TRUE(WriteFile(Path("chained"), Bytes{2, 2}));
    EXPECT_EQ(ReadFile(Path("real/m.bin")), (Bytes{2, 2}));
    ASSERT_TRUE(WriteFile(Path("dangling"), Bytes{3}));
    EXPECT_EQ(ReadFile(Path("real/new.bin")), Bytes{3});
    for (char const* link : {"relative", "chained", "dangling"}) {
        EXPECT_TRUE(fs::is_symlink(mDir / link)) << link;
    }
    EXPECT_EQ(fs::read_symlink(mDir / "relative"), "real/m.bin");
    std::vector<std::string> const real = {"m.bin", "new.bin"};
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(mDir / "real")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, real);

    fs::create_symlink("loop", mDir / "loop");
    EXPECT_FALSE(WriteFile(Path("loop"), Bytes{1}));
}

TEST_F(Replacement, FifoIsWrittenInPlace) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    int const reader = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(WriteFile(Path("fifo"), Bytes{'a', 'b', 'c'}));
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got), "abc");
    close(reader);
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_EQ(Names(), std::vector<std::string>{"fifo"});
}

TEST_F(Replacement, UncommittedWriteChangesNothing) {
    ASSERT_TRUE(WriteFile(Path("m.bin"), Bytes{1}));
    {
        FileReplacement file(Path("m.bin"));
        ASSERT_TRUE(file.IsOpen());
        ASSERT_TRUE(file.Write("xyz", 3));
    }
    EXPECT_EQ(ReadFile(Path("m.bin")), Bytes{1});
    EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});
}

// Nobody can open the new file before it has the target's permission bits: it is created
// for its owner alone, whatever the umask, and takes the bits before its sync and rename.
TEST_F(Replacement, NewFileIsPrivateUntilItTakesTheTargetsPlace) {
    mode_t const saved = umask(0);
    for (mode_t const mode : {0600, 0640, 0604, 0666}) {
        ASSERT_TRUE(Save(Path("m.bin"), "old"));
        ASSERT_EQ(chmod(Path("m.bin").c_str(), mode), 0);
        ASSERT_TRUE(Replace(Path("m.bin"), "new", Observing(Path("m.bin"))));
        EXPECT_EQ(observed.created, std::vector<mode_t>{0600}) << std::oct << mode;
        ASSERT_EQ(observed.syncs.size(), 2u);
        EXPECT_EQ(observed.syncs[0].mode, mode);
        EXPECT_EQ(StatOf(Path("m.bin")).st_mode & 07777, mode);
        EXPECT_EQ(Content(Path("m.bin")), "new");
    }
    umask(saved);
}

// The new file's data reaches the disk before the rename shows it under the target's name,
// and the rename reaches it, with the directory, before the save counts as done.
TEST_F(Replacement, NewFileIsSyncedBeforeTheRenameAndItsDirectoryAfter) {
    ASSERT_TRUE(Save(Path("m.bin"), "old"));
    ino_t const old = StatOf(Path("m.bin")).st_ino;
    ASSERT_TRUE(Replace(Path("m.bin"), "new", Observing(Path("m.bin"))));
    ino_t const replaced = StatOf(Path("m.bin")).st_ino;
    ASSERT_NE(replaced, old);
    ASSERT_EQ(observed.syncs.size(), 2u) << "the new file or the directory was not synced";
    EXPECT_EQ(observed.syncs[0].file, replaced);
    EXPECT_EQ(observed.syncs[0].atTarget, old) << "synced after the rename";
    EXPECT_EQ(observed.syncs[1].file, StatOf(mDir.string()).st_ino);
    EXPECT_EQ(observed.syncs[1].atTarget, replaced) << "the directory synced before the rename";
}

// The new file's name holds a part drawn from the system's random source, so that nobody
// can create it first; a name that is taken anyway is drawn again.
TEST_F(Replacement, NewFileNameCannotBeGuessed) {
    ReplacementCalls calls = Observing(Path("m.bin"));
    observed.taken = 3;
    ASSERT_TRUE(Replace(Path("m.bin"), "new", calls));
    ASSERT_EQ(observed.names.size(), 4u);
    for (std::string const& name : observed.names) {
        ASSERT_EQ(name.size(), std::string(".m.bin.tmp-").size() + 12) << name;
        EXPECT_EQ(name.substr(0, 11), ".m.bin.tmp-");
        EXPECT_EQ(name.find(std::to_string(getpid())), std::string::npos) << name;
        EXPECT_EQ(std::count(observed.names.begin(), observed.names.end(), name), 1) << name;
    }
    EXPECT_EQ(Content(Path("m.bin")), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});

    // Names taken every time: the save fails and leaves nothing.
    calls = Observing(Path("m.bin"));
    observed.taken = 1000;
    EXPECT_FALSE(Replace(Path("m.bin"), "other", calls));
    EXPECT_EQ(Content(Path("m.bin")), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});
}

// A name that is taken when the new file is created (another user planted there a link to a
// file of theirs) is drawn again: the file under it is never opened, written or renamed.
bool plantName;  ///< the next name asked for is first taken by a hard link to "victim"
TEST_F(Replacement, NameTakenMeanwhileIsDrawnAgain) {
    ASSERT_TRUE(Save(Path("m.bin"), "old"));
    ASSERT_TRUE(Save(Path("victim"), "theirs"));
    ReplacementCalls calls;
    calls.create = [](int dir, char const* name, int flags, mode_t mode) {
        if (std::exchange(plantName, false) && linkat(dir, "victim", dir, name, 0) != 0) {
            return -1;
        }
        return openat(dir, name, flags, mode);
    };
    plantName = true;
    ASSERT_TRUE(Replace(Path("m.bin"), "new", calls));
    EXPECT_EQ(Content(Path("m.bin")), "new");
    EXPECT_EQ(Content(Path("victim")), "theirs");
    EXPECT_EQ(StatOf(Path("victim")).st_nlink, 2u) << "the planted name was renamed";
    EXPECT_EQ(Names().size(), 3u);
}

// Which failure before the rename leaves the content to be written in place: only what the
// new file may not be given. Running out of something, an I/O error or a file that is no
// longer the one found fails the save and keeps the old file whole.
TEST(ReplacementFallback, OnlyWhatIsNotPermittedOrSupportedGoesInPlace) {
    struct Case {
        int error;
        bool inPlace;
    };
    for (Case const c :
         {Case{EPERM, true}, Case{EACCES, true}, Case{ENOTSUP, true}, Case{EOPNOTSUPP, true},
          Case{EINVAL, true}, Case{E2BIG, true}, Case{EBUSY, true}, Case{ENOSPC, false},
          Case{EDQUOT, false}, Case{EMFILE, false}, Case{ENFILE, false}, Case{ENOMEM, false},
          Case{EIO, false}, Case{ESTALE, false}, Case{ERANGE, false}, Case{ELOOP, false},
          Case{ENOENT, false}, Case{EROFS, false}}) {
        EXPECT_EQ(SymbolicRegression::Utils::FallsBackInPlace(c.error), c.inPlace)
            << std::strerror(c.error);
    }
}

// How a failure of the attribute listing ends the save: a file system that keeps no
// attributes (ENOTSUP: NFS, FUSE) has none to copy, more names than one listing returns
// (E2BIG) leave the file to be written in place, and running out fails the save.
int listingError = 0;
TEST_F(Replacement, AttributeListingThatFails) {
    enum Outcome { replaced, inPlace, failed };
    struct Case {
        int error;
        Outcome outcome;
    };
    for (Case const c :
         {Case{ENOTSUP, replaced}, Case{E2BIG, inPlace}, Case{ENOMEM, failed}, Case{EIO, failed}}) {
        ASSERT_TRUE(Save(Path("m.bin"), "old"));
        ino_t const inode = StatOf(Path("m.bin")).st_ino;
        ReplacementCalls calls;
        listingError = c.error;
        calls.listAttributes = [](int, char*, std::size_t) -> ssize_t {
            errno = listingError;
            return -1;
        };
        EXPECT_EQ(Replace(Path("m.bin"), "new", calls), c.outcome != failed)
            << std::strerror(c.error);
        EXPECT_EQ(Content(Path("m.bin")), c.outcome == failed ? "old" : "new");
        EXPECT_EQ(StatOf(Path("m.bin")).st_ino == inode, c.outcome != replaced);
        EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});
    }
}

// Whatever descriptor the save runs out of (the new file's, the old file's to read its
// attributes, the directory's to sync it), the old file stays whole: the save either
// replaces it with the complete new content or fails and leaves it as it was.
TEST_F(Replacement, RunningOutOfDescriptorsKeepsTheOldFile) {
    int const firstFree = dup(0);
    ASSERT_GE(firstFree, 0);
    close(firstFree);
    std::string const old(10000, 'o');
    std::string const content(100000, 'n');
    int saved = 0;
    int refused = 0;
    for (int limit = firstFree; limit <= firstFree + 8; ++limit) {
        ASSERT_TRUE(Save(Path("m.bin"), old));
        ino_t const inode = StatOf(Path("m.bin")).st_ino;
        int const status = InChild([&] {
            rlimit const descriptors{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            _exit(setrlimit(RLIMIT_NOFILE, &descriptors) == 0 && Save(Path("m.bin"), content) ? 0
                                                                                              : 1);
        });
        ASSERT_TRUE(WIFEXITED(status)) << limit;
        bool const done = WEXITSTATUS(status) == 0;
        (done ? saved : refused) += 1;
        EXPECT_EQ(Content(Path("m.bin")), done ? content : old) << limit;
        EXPECT_EQ(StatOf(Path("m.bin")).st_ino != inode, done) << limit << " written in place";
        EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"}) << limit;
    }
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 0);
}

// Another file renamed over the target while its attributes are being copied fails the
// save: the new content never takes that file's owner, ACL or attributes, and the file
// stays as it was.
TEST_F(Replacement, FileSwappedBeforeItsAttributesAreCopiedFailsTheSave) {
    ASSERT_TRUE(Save(Path("m.bin"), "old"));
    ASSERT_TRUE(Save(Path("swap"), "someone else's"));
    ASSERT_EQ(chmod(Path("swap").c_str(), 0604), 0);
    ReplacementCalls calls = Observing(Path("m.bin"));
    calls.create = [](int dir, char const* name, int flags, mode_t mode) {
        int const fd = openat(dir, name, flags, mode);
        renameat(dir, "swap", dir, "m.bin");
        return fd;
    };
    struct stat const swapped = StatOf(Path("swap"));
    EXPECT_FALSE(Replace(Path("m.bin"), "new", calls));
    EXPECT_EQ(Content(Path("m.bin")), "someone else's");
    EXPECT_EQ(StatOf(Path("m.bin")).st_ino, swapped.st_ino);
    EXPECT_EQ(StatOf(Path("m.bin")).st_mode, swapped.st_mode);
    EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});
}

// A name as long as the system allows (255 bytes) is replaced too: the new file's name,
// which adds to it, is made from a shortened copy.
TEST_F(Replacement, LongestNamesAreReplaced) {
    for (std::size_t const length : {200u, 238u, 246u, 255u}) {
        std::string const path = Path(std::string(length, 'n'));
        ASSERT_TRUE(Save(path, "old")) << length;
        ino_t const inode = StatOf(path).st_ino;
        EXPECT_TRUE(Save(path, "new")) << length;
        EXPECT_EQ(Content(path), "new") << length;
        EXPECT_NE(StatOf(path).st_ino, inode) << length;
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

// A file that more than one name leads to is written in place: every name sees the new
// content, and the file stays the same file.
TEST_F(Replacement, HardLinkedFileIsWrittenInPlace) {
    ASSERT_TRUE(Save(Path("m.bin"), std::string(5000, 'o')));
    ASSERT_EQ(link(Path("m.bin").c_str(), Path("other.bin").c_str()), 0);
    ino_t const inode = StatOf(Path("m.bin")).st_ino;
    {
        FileReplacement unused(Path("m.bin"));  // opened as a check, never written
        ASSERT_TRUE(unused.IsOpen());
    }
    EXPECT_EQ(Content(Path("other.bin")), std::string(5000, 'o'));
    ASSERT_TRUE(Replace(Path("m.bin"), "new", Observing(Path("m.bin"))));
    EXPECT_EQ(Content(Path("other.bin")), "new");
    EXPECT_EQ(StatOf(Path("m.bin")).st_ino, inode);
    EXPECT_TRUE(observed.created.empty());
    EXPECT_EQ(observed.syncs.size(), 1u) << "written in place without a sync";
    EXPECT_EQ(Names(), (std::vector<std::string>{"m.bin", "other.bin"}));
}

// A rename refused as over a mount point leaves the content to be written in place.
TEST_F(Replacement, BusyTargetIsWrittenInPlace) {
    ASSERT_TRUE(Save(Path("m.bin"), "old"));
    ASSERT_EQ(chmod(Path("m.bin").c_str(), 0640), 0);
    ino_t const inode = StatOf(Path("m.bin")).st_ino;
    std::string content(200000, 'n');  // more than one buffer and one copied chunk
    content.back() = 'e';
    ReplacementCalls calls;
    calls.rename = [](int, char const*, char const*) {
        errno = EBUSY;
        return -1;
    };
    ASSERT_TRUE(Replace(Path("m.bin"), content, calls));
    EXPECT_EQ(Content(Path("m.bin")), content);
    EXPECT_EQ(StatOf(Path("m.bin")).st_ino, inode);
    EXPECT_EQ(StatOf(Path("m.bin")).st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});

    calls.rename = [](int, char const*, char const*) {
        errno = EXDEV;
        return -1;
    };
    EXPECT_FALSE(Replace(Path("m.bin"), "other", calls));
    EXPECT_EQ(Content(Path("m.bin")), content);
    EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});
}

// Written in place after all, the file opened must be the file the walk found: a link or
// another file put under its name meanwhile is not written.
std::string swapIn;  ///< what the rename below puts under the target's name: "link" or "file"
TEST_F(Replacement, FileSwappedBeforeAWriteInPlaceIsNotWritten) {
    for (char const* kind : {"link", "file"}) {
        ASSERT_TRUE(Save(Path("victim"), "private"));
        ASSERT_TRUE(Save(Path("m.bin"), "old"));
        ReplacementCalls calls = Observing(Path("m.bin"));
        swapIn = kind;
        // The rename meets a mount point, so the content goes in place, after the swap.
        calls.rename = [](int dir, char const*, char const* to) {
            if (swapIn == "link") {
                symlinkat("victim", dir, "swap");
            } else {
                close(openat(dir, "swap", O_WRONLY | O_CREAT, 0644));
            }
            renameat(dir, "swap", dir, to);
            errno = EBUSY;
            return -1;
        };
        EXPECT_FALSE(Replace(Path("m.bin"), "new", calls)) << kind;
        EXPECT_EQ(Content(Path("victim")), "private") << kind;
        EXPECT_EQ(Content(Path("m.bin")), swapIn == "link" ? "private" : "") << kind;
        EXPECT_EQ(Names(), (std::vector<std::string>{"m.bin", "victim"})) << kind;
        ASSERT_EQ(unlink(Path("m.bin").c_str()), 0);
    }
}

// A replacement keeps the set-user-id and set-group-id bits for root only. Another user
// loses them as a write of that user's would take them: set-group-id only from a file its
// group may execute.
TEST_F(Replacement, SetIdBitsAreKeptForRootOnly) {
    uid_t const self = geteuid();
    ASSERT_EQ(chmod(mDir.c_str(), 0777), 0);
    struct Case {
        bool root;  ///< saved by root; otherwise by another user (root's test) or this one
        mode_t mode;
        mode_t kept;
    };
    for (Case const c : {Case{true, 06754, 06754}, Case{false, 06754, 0754},
                         Case{false, 04700, 0700}, Case{false, 02664, 02664}}) {
        if (c.root && self != 0) {
            continue;
        }
        uid_t const writer = c.root ? 0 : self == 0 ? owner : self;
        ASSERT_TRUE(Save(Path("m.bin"), "old"));
        ASSERT_EQ(chown(Path("m.bin").c_str(), writer, writer), 0);
        ASSERT_EQ(chmod(Path("m.bin").c_str(), c.mode), 0);
        ino_t const inode = StatOf(Path("m.bin")).st_ino;
        auto save = [&] { return Save(Path("m.bin"), "new"); };
        EXPECT_TRUE(writer == self ? save() : AsUser(writer, writer, {}, save));
        EXPECT_EQ(Content(Path("m.bin")), "new");
        EXPECT_NE(StatOf(Path("m.bin")).st_ino, inode) << "not replaced";
        EXPECT_EQ(StatOf(Path("m.bin")).st_mode & 07777, c.kept) << std::oct << c.mode;
        ASSERT_EQ(unlink(Path("m.bin").c_str()), 0);
    }
}

// A new file gets what a shell's `>` gives it: in a directory with a default ACL, that ACL
// and the mode it implies, whatever the umask.
TEST_F(Replacement, NewFileTakesTheDirectorysDefaultAcl) {
    fs::create_directory(mDir / "shared");
    std::string const acl = Acl({{userObj, 6, noId},
                                 {namedUser, 6, owner},
                                 {groupObj, 0, noId},
                                 {mask, 6, noId},
                                 {other, 0, noId}});
    if (setxattr(Path("shared").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) !=
        0) {
        GTEST_SKIP() << "this file system keeps no ACLs here";
    }
    mode_t const saved = umask(022);
    ASSERT_TRUE(Save(Path("shared/m.bin"), "new"));
    close(open(Path("shared/touched").c_str(), O_WRONLY | O_CREAT, 0666));
    umask(saved);
    EXPECT_EQ(Attribute(Path("shared/m.bin"), "system.posix_acl_access"),
              Attribute(Path("shared/touched"), "system.posix_acl_access"));
    EXPECT_EQ(StatOf(Path("shared/m.bin")).st_mode, StatOf(Path("shared/touched")).st_mode);
}

// The ACL and the user's attributes stay with the file; an ACL the new file would get from
// its directory's default, which the old file did not have, is not kept.
TEST_F(Replacement, AclAndExtendedAttributesAreKept) {
    std::string const acl = Acl({{userObj, 6, noId},
                                 {namedUser, 6, owner},
                                 {groupObj, 4, noId},
                                 {mask, 6, noId},
                                 {other, 0, noId}});
    std::string const path = Path("m.bin");
    ASSERT_TRUE(Save(path, "old"));
    if (setxattr(path.c_str(), "user.origin", "lab 7", 5, 0) != 0 ||
        setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user attributes or ACLs here";
    }
    mode_t const mode = StatOf(path).st_mode & 07777;
    ASSERT_TRUE(Save(path, "new"));
    EXPECT_EQ(Content(path), "new");
    EXPECT_EQ(Attribute(path, "user.origin"), "lab 7");
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(StatOf(path).st_mode & 07777, mode);

    fs::create_directory(mDir / "shared");
    std::string const inherited = Path("shared/m.bin");
    ASSERT_EQ(
        setxattr(Path("shared").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
    ASSERT_TRUE(Save(inherited, "old"));
    ASSERT_EQ(removexattr(inherited.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(chmod(inherited.c_str(), 0600), 0);
    ASSERT_TRUE(Save(inherited, "new"));
    EXPECT_EQ(Attribute(inherited, "system.posix_acl_access"), "<none>");
    EXPECT_EQ(StatOf(inherited).st_mode & 07777, 0600u);
}

// A teammate's save of the owner's file in their group's directory cannot make the new file
// the owner's: the file is written in place and keeps its owner, group and bits.
TEST_F(Replacement, FileWhoseOwnerCannotBeKeptIsWrittenInPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as two users";
    }
    ASSERT_EQ(chmod(mDir.c_str(), 0755), 0);
    fs::create_directory(mDir / "team");
    std::string const path = Path("team/m.bin");
    ASSERT_TRUE(Save(path, "old"));
    ASSERT_EQ(chown(Path("team").c_str(), 0, team), 0);
    ASSERT_EQ(chmod(Path("team").c_str(), 0770), 0);
    ASSERT_EQ(chown(path.c_str(), owner, team), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    ino_t const inode = StatOf(path).st_ino;
    EXPECT_TRUE(AsUser(teammate, teammate, {team}, [&] { return Save(path, "new"); }));
    struct stat const info = StatOf(path);
    EXPECT_EQ(Content(path), "new");
    EXPECT_EQ(info.st_ino, inode);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, team);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(fs::directory_iterator(mDir / "team")->path().filename(), "m.bin");
}

// A file its writer may not write to is refused, as a shell's `>` refuses it.
TEST_F(Replacement, FileTheWriterMayNotWriteIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    ASSERT_EQ(chmod(mDir.c_str(), 0777), 0);
    struct Case {
        uid_t fileOwner;
        mode_t mode;
    };
    for (Case const c : {Case{owner, 0444}, Case{teammate, 0644}, Case{owner, 0200 | 0044}}) {
        ASSERT_TRUE(Save(Path("m.bin"), "old"));
        ASSERT_EQ(chown(Path("m.bin").c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(chmod(Path("m.bin").c_str(), c.mode), 0);
        bool const saved = AsUser(owner, owner, {}, [&] { return Save(Path("m.bin"), "new"); });
        bool const writable = c.fileOwner == owner && (c.mode & 0200) != 0;
        EXPECT_EQ(saved, writable) << std::oct << c.mode;
        EXPECT_EQ(Content(Path("m.bin")), writable ? "new" : "old") << std::oct << c.mode;
        EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});
        ASSERT_EQ(unlink(Path("m.bin").c_str()), 0);
    }
}

// A link in a sticky, world-writable directory is followed only when it belongs to the
// user saving or to the directory's owner; in any other directory, whoever owns it.
TEST_F(Replacement, LinksInSharedStickyDirectories) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to own links as other users";
    }
    fs::create_directory(mDir / "shared");
    fs::create_directory(mDir / "private");
    ASSERT_EQ(chown(Path("shared").c_str(), teammate, teammate), 0);
    ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
    struct Case {
        char const* directory;
        uid_t linkOwner;
        bool followed;
    };
    for (Case const c : {Case{"shared", owner, false}, Case{"shared", teammate, true},
                         Case{"shared", 0, true}, Case{"private", owner, true}}) {
        std::string const link = Path(std::string(c.directory) + "/link");
        ASSERT_TRUE(Save(Path("victim"), "old"));
        ASSERT_EQ(symlink(Path("victim").c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        EXPECT_EQ(Save(link, "new"), c.followed) << c.directory << " " << c.linkOwner;
        EXPECT_EQ(Content(Path("victim")), c.followed ? "new" : "old");
        EXPECT_TRUE(fs::is_symlink(link));
        ASSERT_EQ(unlink(link.c_str()), 0);
    }
}

// Another user exchanges the target with a file of their own while the save runs (a file
// nobody may read, one everybody may, a FIFO): the old file is read only through the
// descriptor the walk holds, so what was exchanged in is never opened and never answers
// for it, and the outcome does not depend on what it is. Exchanged back before the rename,
// the save completes with the old file's permission bits; still there at the rename, it
// is neither replaced nor is the old file written in place under the other name, even
// when the rename is refused (as in a sticky directory) and the save would write in place.
char exchange;  ///< 'b': exchanged and back before the rename, 'k': kept, 'r': at the rename
std::string exchangeDir;
int ExchangeTarget() {
    std::string const target = exchangeDir + "/m.bin";
    std::string const theirs = exchangeDir + "/theirs";
    return renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE);
}
TEST_F(Replacement, FileExchangedInNeverAnswersForTheOldOne) {
    exchangeDir = mDir.string();
    ReplacementCalls calls;
    calls.create = [](int dir, char const* name, int flags, mode_t mode) {
        int const fd = openat(dir, name, flags, mode);
        if (exchange != 'r' && ExchangeTarget() != 0) {
            _exit(3);
        }
        return fd;
    };
    calls.sync = [](int fd) {  // the new file's sync comes just before the rename
        if (exchange == 'b') {
            exchange = 'x';
            if (ExchangeTarget() != 0) {
                _exit(3);
            }
        }
        return fsync(fd);
    };
    calls.rename = [](int dir, char const* from, char const* to) {
        if (exchange == 'r' && ExchangeTarget() == 0) {
            errno = EPERM;
            return -1;
        }
        return renameat(dir, from, dir, to);
    };
    for (char const stage : {'b', 'k', 'r'}) {
        for (mode_t const theirs : {S_IFREG | 0, S_IFREG | 0644, S_IFIFO | 0666}) {
            std::string const what = std::string(1, stage) + " " + std::to_string(theirs);
            ASSERT_TRUE(Save(Path("m.bin"), "old"));
            ASSERT_EQ(chmod(Path("m.bin").c_str(), 0640), 0);
            ASSERT_EQ(mknod(Path("theirs").c_str(), theirs, 0), 0);
            ASSERT_EQ(chmod(Path("theirs").c_str(), theirs & 07777), 0);
            ino_t const mine = StatOf(Path("m.bin")).st_ino;
            ino_t const other = StatOf(Path("theirs")).st_ino;
            exchange = stage;
            // A save that opened the FIFO would wait for a writer for good: the alarm ends it.
            int const status = InChild([&] {
                alarm(20);
                _exit(Replace(Path("m.bin"), "new", calls) ? 0 : 1);
            });
            ASSERT_TRUE(WIFEXITED(status)) << what << ": the save hung";
            ASSERT_NE(WEXITSTATUS(status), 3) << what << ": cannot exchange";
            EXPECT_EQ(WEXITSTATUS(status), stage == 'b' ? 0 : 1) << what;
            std::string const minePath = Path(stage == 'b' ? "m.bin" : "theirs");
            std::string const otherPath = Path(stage == 'b' ? "theirs" : "m.bin");
            EXPECT_EQ(StatOf(otherPath).st_ino, other) << what;
            EXPECT_EQ(StatOf(otherPath).st_mode, theirs) << what;
            EXPECT_EQ(StatOf(minePath).st_ino != mine, stage == 'b') << what;
            EXPECT_EQ(StatOf(minePath).st_mode, S_IFREG | 0640) << what;
            EXPECT_EQ(Content(minePath), stage == 'b' ? "new" : "old") << what;
            EXPECT_EQ(Names(), (std::vector<std::string>{"m.bin", "theirs"})) << what;
            ASSERT_EQ(unlink(Path("m.bin").c_str()), 0);
            ASSERT_EQ(unlink(Path("theirs").c_str()), 0);
        }
    }
}

// A write that takes no byte (a device or file system may answer so) fails the save instead
// of being tried forever, and the old file stays as it was.
TEST_F(Replacement, WriteThatTakesNothingFailsTheSave) {
    ASSERT_TRUE(Save(Path("m.bin"), "old"));
    ReplacementCalls calls;
    calls.write = [](int, void const*, std::size_t) -> ssize_t { return 0; };
    int const status = InChild([&] {
        alarm(20);
        _exit(Replace(Path("m.bin"), "new", calls) ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "the save never ended";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Content(Path("m.bin")), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"m.bin"});
}

// A save to the process's own standard output that fails (a full device) leaves the
// stream open: were its descriptor closed, the next file opened would take its number and
// receive what the process prints.
TEST_F(Replacement, FailedSaveToAStreamLeavesItOpen) {
    int const status = InChild([&] {
        int const full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) != STDOUT_FILENO) {
            _exit(3);
        }
        close(full);
        std::string const content(200000, 'n');  // more than the buffer: a write fails
        bool const saved = Replace("/dev/stdout", content, {});
        int const next = open("/dev/null", O_RDONLY);
        _exit(!saved && fcntl(STDOUT_FILENO, F_GETFD) >= 0 && next != STDOUT_FILENO ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "cannot send standard output to /dev/full";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
