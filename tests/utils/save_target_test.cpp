// How a save is decided: the choice between replacing, writing in place, writing through a
// standard stream and refusing, from what the walk of the path found; and the walk itself
// on real paths: links, chains, /proc, mounts, other users' links and files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "symbolic_regression/utils/save_target.h"
#include "tests/support/free_ids.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using SymbolicRegression::Utils::DecideSave;
using SymbolicRegression::Utils::PlanSave;
using SymbolicRegression::Utils::SaveFacts;
using SymbolicRegression::Utils::SaveWay;

// Owners in the facts of a decision only; no process acts as them.
constexpr uid_t user = 1001;
constexpr uid_t other = 1002;

// An existing regular file of the user's, which the user may write, in a directory of the
// user's: replaced. Each case changes what it is about.
SaveFacts OwnFile() {
    SaveFacts f;
    f.reached = true;
    f.exists = true;
    f.file.st_mode = S_IFREG | 0644;
    f.file.st_uid = user;
    f.file.st_nlink = 1;
    f.writable = true;
    f.place.st_mode = S_IFDIR | 0755;
    f.place.st_uid = user;
    f.placeWritable = true;
    f.user = user;
    return f;
}

struct DecisionCase {
    char const* what;
    std::function<void(SaveFacts&)> change;
    SaveWay way;
};

TEST(SaveDecision, EveryKindOfTarget) {
    auto sticky = [](SaveFacts& f) {
        f.place.st_mode = S_IFDIR | 01777;
        f.place.st_uid = 0;
    };
    std::vector<DecisionCase> const cases = {
        {"existing file", [](SaveFacts&) {}, SaveWay::replace},
        {"new file", [](SaveFacts& f) { f.exists = false; }, SaveWay::replace},
        {"new file, directory not writable",
         [](SaveFacts& f) {
             f.exists = false;
             f.placeWritable = false;
         },
         SaveWay::refused},
        {"path not walked (missing directory, a link not followed, too many links)",
         [](SaveFacts& f) { f.reached = false; }, SaveWay::refused},
        {"standard output", [](SaveFacts& f) { f.stream = true; }, SaveWay::stream},
        {"standard output, a file in a shared directory",
         [&](SaveFacts& f) {
             sticky(f);
             f.file.st_uid = other;
             f.stream = true;
         },
         SaveWay::stream},
        {"own file in a sticky, world-writable directory", sticky, SaveWay::replace},
        {"the directory owner's file there",
         [&](SaveFacts& f) {
             sticky(f);
             f.file.st_uid = 0;
         },
         SaveWay::replace},
        {"a file another user planted there",
         [&](SaveFacts& f) {
             sticky(f);
             f.file.st_uid = other;
         },
         SaveWay::refused},
        {"another user's file in a world-writable directory that is not sticky",
         [](SaveFacts& f) {
             f.place.st_mode = S_IFDIR | 0777;
             f.file.st_uid = other;
         },
         SaveWay::replace},
        {"another user's file in a sticky directory of a group",
         [](SaveFacts& f) {
             f.place.st_mode = S_IFDIR | 01770;
             f.file.st_uid = other;
         },
         SaveWay::replace},
        {"hard-linked file", [](SaveFacts& f) { f.file.st_nlink = 2; }, SaveWay::inPlace},
        {"mount point", [](SaveFacts& f) { f.mountRoot = true; }, SaveWay::inPlace},
        {"device", [](SaveFacts& f) { f.file.st_mode = S_IFCHR | 0666; }, SaveWay::inPlace},
        {"FIFO", [](SaveFacts& f) { f.file.st_mode = S_IFIFO | 0644; }, SaveWay::inPlace},
        {"/proc/self/fd/N", [](SaveFacts& f) { f.onProc = true; }, SaveWay::inPlace},
        {"/proc/self/fd/N of no file",
         [](SaveFacts& f) {
             f.onProc = true;
             f.exists = false;
         },
         SaveWay::refused},
        {"directory", [](SaveFacts& f) { f.file.st_mode = S_IFDIR | 0755; }, SaveWay::refused},
        {"write-protected", [](SaveFacts& f) { f.writable = false; }, SaveWay::refused},
        {"append-only or immutable", [](SaveFacts& f) { f.appendOnly = true; }, SaveWay::refused},
        {"directory not writable", [](SaveFacts& f) { f.placeWritable = false; }, SaveWay::inPlace},
        {"append-only directory", [](SaveFacts& f) { f.placeAppendOnly = true; }, SaveWay::inPlace},
        {"new file in an append-only directory, created under its name",
         [](SaveFacts& f) {
             f.placeAppendOnly = true;
             f.exists = false;
         },
         SaveWay::inPlace},
        {"write-protected in an append-only directory",
         [](SaveFacts& f) {
             f.placeAppendOnly = true;
             f.writable = false;
         },
         SaveWay::refused},
        {"write-protected in a directory not writable",
         [](SaveFacts& f) {
             f.writable = false;
             f.placeWritable = false;
         },
         SaveWay::refused},
    };
    for (DecisionCase const& c : cases) {
        SaveFacts facts = OwnFile();
        c.change(facts);
        EXPECT_EQ(DecideSave(facts), c.way) << c.what;
    }
}

// Two files are the same only on the same device: equal inode numbers on two file systems
// (two fresh tmpfs mounts give them) are two files.
TEST(SaveDecision, SameFileNeedsTheSameDeviceAndInode) {
    struct stat a {};
    a.st_dev = 10;
    a.st_ino = 5;
    struct stat b = a;
    EXPECT_TRUE(SymbolicRegression::Utils::SameFile(a, b));
    b.st_dev = 11;
    EXPECT_FALSE(SymbolicRegression::Utils::SameFile(a, b));
    b = a;
    b.st_ino = 6;
    EXPECT_FALSE(SymbolicRegression::Utils::SameFile(a, b));
}

class SavePlan : public testing::Test {
protected:
    // Other users, in child processes, search the directory.
    void SetUp() override { ASSERT_EQ(chmod(mDir.c_str(), 0755), 0); }
    void TearDown() override { chmod(Path("ro").c_str(), 0755); }
    std::string Path(std::string const& name) const { return (mDir / name).string(); }
    void Touch(std::string const& name, mode_t mode = 0644) const {
        int const fd = open(Path(name).c_str(), O_WRONLY | O_CREAT, mode);
        ASSERT_GE(fd, 0) << name;
        close(fd);
        ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
    }
    // A chain of `count` links, each to the one before, the first to m.bin; its last link.
    std::string Chain(int count) const {
        std::string previous = "m.bin";
        for (int i = 1; i <= count; ++i) {
            std::string const link = "chain" + std::to_string(count) + "-" + std::to_string(i);
            EXPECT_EQ(symlink(previous.c_str(), Path(link).c_str()), 0);
            previous = link;
        }
        return Path(previous);
    }

    TestSupport::TempDir const mTemp;
    fs::path const mDir = mTemp.Path();
    // Users root acts as: ids no account and no running process has.
    std::vector<id_t> const mIds = TestSupport::FreeIds(2);
    uid_t const mUser = mIds[0];
    uid_t const mOther = mIds[1];
};

// Runs `body` in a child process as `uid`; true when it returned true there.
template <typename Body>
bool InChild(Body body, uid_t uid = geteuid()) {
    pid_t const pid = fork();
    if (pid == 0) {
        _exit((uid == geteuid() || (setgid(uid) == 0 && setuid(uid) == 0)) && body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SavePlan, PathsOfOneUser) {
    Touch("m.bin");
    Touch("other.bin");
    ASSERT_EQ(link(Path("other.bin").c_str(), Path("hard.bin").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    fs::create_directory(mDir / "sub");
    fs::create_symlink("m.bin", mDir / "link");
    fs::create_symlink("sub/new.bin", mDir / "dangling");
    fs::create_symlink("sub", mDir / "sublink");
    fs::create_symlink(mDir / "loop", mDir / "loop");
    int const open = ::open(Path("m.bin").c_str(), O_RDONLY);
    ASSERT_GE(open, 0);
    std::string const viaProc = "/proc/self/fd/" + std::to_string(open);
    struct Case {
        std::string path;
        SaveWay way;
        std::string name;  ///< the entry the walk ends at
    };
    std::vector<Case> const cases = {
        {Path("new.bin"), SaveWay::replace, "new.bin"},
        {Path("m.bin"), SaveWay::replace, "m.bin"},
        {Path("link"), SaveWay::replace, "m.bin"},
        {Chain(40), SaveWay::replace, "m.bin"},
        {Chain(41), SaveWay::refused, ""},
        {Path("dangling"), SaveWay::replace, "new.bin"},
        {Path("sublink/../sub/./x.bin"), SaveWay::replace, "x.bin"},
        {Path("loop"), SaveWay::refused, ""},
        {Path("hard.bin"), SaveWay::inPlace, "hard.bin"},
        {Path("fifo"), SaveWay::inPlace, "fifo"},
        {"/dev/null", SaveWay::inPlace, "null"},
        {viaProc, SaveWay::inPlace, std::to_string(open)},
        {"/proc/self/fd/1", SaveWay::stream, "1"},
        {"/dev/stdout", SaveWay::stream, "1"},
        {"/dev/stderr", SaveWay::stream, "2"},
        {"/proc/self/fd/999", SaveWay::refused, "999"},
        {Path("missing/m.bin"), SaveWay::refused, ""},
        {Path("m.bin/x"), SaveWay::refused, ""},
        {Path("sub"), SaveWay::refused, "sub"},
        {Path("m.bin/"), SaveWay::refused, ""},
        {Path("sub/."), SaveWay::refused, ""},
        {"", SaveWay::refused, ""},
        {"/", SaveWay::refused, ""},
    };
    for (Case const& c : cases) {
        auto const plan = PlanSave(c.path);
        EXPECT_EQ(plan.way, c.way) << c.path;
        EXPECT_EQ(plan.walked.name, c.name) << c.path;
    }
    EXPECT_TRUE(PlanSave(viaProc).walked.onProc);
    EXPECT_EQ(PlanSave("/dev/stdout").streamFd, 1);
    close(open);
}

// A link in /proc, in a directory part as in the last part, leads where the system's own
// walk goes: to the directory or file it stands for, never to what its text says. A removed
// directory, whose link reads "PATH (deleted)", takes no new file even when a directory of
// that name exists; a directory below one the user may not search is reached.
TEST_F(SavePlan, LinksInProcLeadToTheirObjects) {
    fs::create_directory(mDir / "gone");
    fs::create_directory(mDir / "gone (deleted)");
    fs::create_directories(mDir / "locked/work");
    int const gone = open(Path("gone").c_str(), O_PATH | O_DIRECTORY);
    int const work = open(Path("locked/work").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(gone, 0);
    ASSERT_GE(work, 0);
    ASSERT_EQ(rmdir(Path("gone").c_str()), 0);
    std::string const goneFd = std::to_string(gone);
    for (std::string const& path :
         {"/proc/self/fd/" + goneFd + "/x.bin", "/dev/fd/" + goneFd + "/x.bin",
          "/proc/" + std::to_string(getpid()) + "/fd/" + goneFd + "/x"}) {
        EXPECT_EQ(PlanSave(path).way, SaveWay::refused) << path;
    }

    bool const root = geteuid() == 0;
    uid_t const who = root ? mUser : geteuid();  // root checks as another user
    ASSERT_EQ(chown(Path("locked/work").c_str(), who, who), 0);
    ASSERT_EQ(chmod(Path("locked").c_str(), 0), 0);
    std::string const workPath = "/proc/self/fd/" + std::to_string(work) + "/x.bin";
    struct stat reached {};
    ASSERT_EQ(fstat(work, &reached), 0);
    EXPECT_TRUE(InChild(
        [&] {
            auto const plan = PlanSave(workPath);
            struct stat place {};
            return plan.way == SaveWay::replace && plan.walked.name == "x.bin" &&
                   fstat(plan.walked.directory.Get(), &place) == 0 &&
                   place.st_ino == reached.st_ino;
        },
        who));
    ASSERT_EQ(chmod(Path("locked").c_str(), 0755), 0);
    close(gone);
    close(work);
}

// The user's own rights decide, as the system grants them: a write-protected file is
// refused, and a file in a directory the user may not write is written in place.
TEST_F(SavePlan, RightsOfTheUser) {
    bool const root = geteuid() == 0;
    uid_t const who = root ? mUser : geteuid();  // root checks as another user
    fs::create_directory(mDir / "ro");
    Touch("ro/m.bin", 0666);
    Touch("protected.bin", 0444);
    ASSERT_EQ(chown(Path("protected.bin").c_str(), who, who), 0);
    ASSERT_EQ(chmod(Path("ro").c_str(), 0555), 0);
    if (root) {  // root writes anywhere
        EXPECT_EQ(PlanSave(Path("ro/m.bin")).way, SaveWay::replace);
        EXPECT_EQ(PlanSave(Path("protected.bin")).way, SaveWay::replace);
    }
    EXPECT_TRUE(InChild([&] { return PlanSave(Path("ro/m.bin")).way == SaveWay::inPlace; }, who));
    EXPECT_TRUE(InChild([&] { return PlanSave(Path("ro/new.bin")).way == SaveWay::refused; }, who));
    EXPECT_TRUE(
        InChild([&] { return PlanSave(Path("protected.bin")).way == SaveWay::refused; }, who));
}

// In a sticky, world-writable directory, another user's link is not followed, whether it is
// the last part of the path or a directory part, and another user's file is not written.
// The directory owner's and the user's own are.
TEST_F(SavePlan, OtherUsersInASharedDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to own files as other users";
    }
    fs::create_directory(mDir / "shared");
    fs::create_directory(mDir / "victim");
    ASSERT_EQ(chown(Path("shared").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
    Touch("victim/p.bin");
    auto own = [&](std::string const& name, uid_t owner) {
        ASSERT_EQ(lchown(Path(name).c_str(), owner, owner), 0) << name;
    };
    fs::create_symlink(mDir / "victim/p.bin", mDir / "shared/file-link");
    fs::create_symlink(mDir / "victim", mDir / "shared/dir-link");
    fs::create_symlink(mDir / "victim/p.bin", mDir / "shared/own-link");
    fs::create_symlink(mDir / "victim", mDir / "shared/root-link");
    Touch("shared/planted", 0666);
    Touch("shared/own", 0644);
    own("shared/file-link", mOther);
    own("shared/dir-link", mOther);
    own("shared/own-link", mUser);
    own("shared/planted", mOther);
    own("shared/own", mUser);
    own("victim", mUser);
    own("victim/p.bin", mUser);
    struct Case {
        char const* path;
        SaveWay way;
    };
    for (Case const c :
         {Case{"shared/file-link", SaveWay::refused},
          Case{"shared/dir-link/p.bin", SaveWay::refused}, Case{"shared/planted", SaveWay::refused},
          Case{"shared/own-link", SaveWay::replace},
          Case{"shared/root-link/p.bin", SaveWay::replace}, Case{"shared/own", SaveWay::replace}}) {
        EXPECT_TRUE(InChild([&] { return PlanSave(Path(c.path)).way == c.way; }, mUser)) << c.path;
    }
    // Root is held to the same rule: another user's link or file there is refused.
    EXPECT_EQ(PlanSave(Path("shared/dir-link/p.bin")).way, SaveWay::refused);
    EXPECT_EQ(PlanSave(Path("shared/planted")).way, SaveWay::refused);
}

// A bind-mounted file cannot be renamed over, and an append-only file cannot be cut: the
// first is written in place, the second refused. Each is staged where the machine allows.
TEST_F(SavePlan, MountPointsAndAppendOnlyFiles) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a file and set file attributes";
    }
    Touch("source.bin");
    Touch("m.bin");
    // In a mount namespace of the child's own, so that no mount outlives it.
    auto mountThen = [&](auto check) {
        return InChild([&] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount(Path("source.bin").c_str(), Path("m.bin").c_str(), nullptr, MS_BIND,
                         nullptr) == 0 &&
                   check();
        });
    };
    if (mountThen([] { return true; })) {
        EXPECT_TRUE(mountThen([&] { return PlanSave(Path("m.bin")).way == SaveWay::inPlace; }));
    } else {
        std::cout << "SKIP [mount point] mounts are not allowed here\n";
    }

    int const fd = open(Path("m.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        int flags = flag;
        if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
            close(fd);
            GTEST_SKIP() << "this file system keeps no append-only or immutable flag";
        }
        SaveWay const way = PlanSave(Path("m.bin")).way;
        flags = 0;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
        EXPECT_EQ(way, SaveWay::refused) << std::hex << flag;
    }
    close(fd);
}

}  // namespace
