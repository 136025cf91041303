// Replacing a file whole: interrupted and failed saves, readers meanwhile, links, modes
// and files that are not regular.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "symbolic_regression/utils/file_io.h"
#include "symbolic_regression/utils/file_replacement.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using SymbolicRegression::Utils::FileReplacement;
using SymbolicRegression::Utils::ReadFile;
using SymbolicRegression::Utils::WriteFile;

class Replacement : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pexil-replace-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mDir = pattern;
    }
    void TearDown() override { fs::remove_all(mDir); }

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

    fs::path mDir;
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

}  // namespace
