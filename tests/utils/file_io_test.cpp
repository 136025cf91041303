// Whole-file reading and writing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "symbolic_regression/utils/file_io.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using SymbolicRegression::Utils::ReadFile;
using SymbolicRegression::Utils::WriteFile;

/// A fresh directory per test, removed afterwards.
class FileIo : public testing::Test {
protected:
    void SetUp() override {
        auto const* test = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep parallel runs and different tests from sharing a
        // directory.
        mDir = fs::temp_directory_path() /
               ("pexil_file_io_" + std::to_string(getpid()) + "_" + test->name());
        // Removing the directory first clears what an earlier run left behind if it ended before
        // TearDown.
        fs::remove_all(mDir);
        fs::create_directories(mDir);
    }
    void TearDown() override { fs::remove_all(mDir); }

    std::string Path(std::string const& name) const { return (mDir / name).string(); }

    fs::path mDir;
};

Bytes AllByteValues() {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<unsigned char>(i));
    }
    // After all 256 values come CR, LF, NUL and 0x1a in mixed order, which a text-mode reader
    // would alter or stop at.
    bytes.insert(bytes.end(), {'\r', '\n', 0, '\n', '\r', 0x1a});
    return bytes;
}

TEST_F(FileIo, NothingToReadGivesAnEmptyArray) {
    std::ofstream(Path("empty"));
    // A missing file, an empty file and a directory all read as an empty array, so ReadFile alone
    // cannot tell them apart; ReadRegularFile below can.
    for (std::string const& path : {Path("missing"), Path("empty"), mDir.string()}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(ReadFile(path).empty());
    }
}

TEST_F(FileIo, OnlyANameWithoutFileIsMissing) {
    using SymbolicRegression::Utils::ReadOutcome;
    std::ofstream(Path("empty"));
    std::ofstream(Path("data")) << "abc";
    // A link to a name that does not exist must count as missing, like an absent file.
    fs::create_symlink("absent", mDir / "dangling");
    // A FIFO with no writer would block an ordinary open for reading; the cases expect it to be
    // reported as not regular at once.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        ReadOutcome outcome;
        std::size_t size;
    };
    std::vector<Case> const cases = {
        {Path("missing"), ReadOutcome::missing, 0},
        {Path("dangling"), ReadOutcome::missing, 0},
        {Path("data/below"), ReadOutcome::missing, 0},
        {"", ReadOutcome::missing, 0},
        {Path("empty"), ReadOutcome::read, 0},
        {Path("data"), ReadOutcome::read, 3},
        {mDir.string(), ReadOutcome::notRegular, 0},
        {Path("fifo"), ReadOutcome::notRegular, 0},  // without a writer: must not block
        {"/dev/zero", ReadOutcome::notRegular, 0},   // endless: must not be read
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        // Starting with one element shows that every outcome, failures included, leaves the array
        // at exactly the expected size.
        Bytes bytes{9};
        EXPECT_EQ(SymbolicRegression::Utils::ReadRegularFile(c.path, bytes), c.outcome);
        EXPECT_EQ(bytes.size(), c.size);
    }
}

TEST_F(FileIo, RoundTripsEveryByteExactly) {
    Bytes large(3 << 20);  // spans several read chunks
    for (std::size_t i = 0; i < large.size(); ++i) {
        // 3 << 20 is 3 MiB; the i / 977 term keeps the pattern from repeating every 256 bytes, so
        // a chunk put in the wrong place fails the comparison.
        large[i] = static_cast<unsigned char>(i * 131 + i / 977);
    }
    // The empty array also checks writing a file of zero length.
    for (Bytes const& bytes : {AllByteValues(), large, Bytes{}}) {
        SCOPED_TRACE(bytes.size());
        ASSERT_TRUE(WriteFile(Path("data"), bytes));
        EXPECT_EQ(fs::file_size(Path("data")), bytes.size());
        EXPECT_EQ(ReadFile(Path("data")), bytes);
    }
}

// A file read in parts: the head, then as far as the caller asks, never further.
TEST_F(FileIo, ReadsNoFurtherThanAsked) {
    using SymbolicRegression::Utils::ReadOutcome;
    using SymbolicRegression::Utils::RegularFileReader;
    Bytes const head = AllByteValues();
    ASSERT_TRUE(WriteFile(Path("huge"), head));
    // 8 << 30 is 8 GiB; resize_file extends the file with zero bytes after the written head.
    std::uintmax_t const huge = std::uintmax_t{8} << 30;  // sparse where the system allows
    fs::resize_file(Path("huge"), huge);

    RegularFileReader file(Path("huge"));
    ASSERT_EQ(file.Outcome(), ReadOutcome::read);
    EXPECT_EQ(file.Size(), huge);
    Bytes bytes;
    // The limit is the total size bytes should reach, not a count to add: first 10 bytes, then the
    // read continues at offset 10 until bytes holds head.size() + 3.
    ASSERT_TRUE(file.ReadUpTo(bytes, 10));
    EXPECT_EQ(bytes, Bytes(head.begin(), head.begin() + 10));
    ASSERT_TRUE(file.ReadUpTo(bytes, head.size() + 3));  // continues where it stopped
    Bytes expected = head;
    // The three bytes after the head are zeros from the extension by resize_file.
    expected.insert(expected.end(), 3, 0);
    EXPECT_EQ(bytes, expected);

    // Beyond the end of a file: all there is.
    RegularFileReader small(Path("small"));
    // A reader made before the file exists reports it missing, so a new reader is made after the
    // write.
    EXPECT_EQ(small.Outcome(), ReadOutcome::missing);
    ASSERT_TRUE(WriteFile(Path("small"), head));
    RegularFileReader whole(Path("small"));
    bytes.clear();
    // Asking for 2^40 bytes from the 262-byte file (256 values plus 6) returns just those 262
    // bytes.
    ASSERT_TRUE(whole.ReadUpTo(bytes, std::size_t{1} << 40));
    EXPECT_EQ(bytes, head);
    EXPECT_EQ(whole.Size(), head.size());
}

TEST_F(FileIo, ShortArrayReplacesALongerFile) {
    ASSERT_TRUE(WriteFile(Path("data"), Bytes(1000, 7)));
    // The shorter write replaces the whole file, so none of the 1000 sevens remain after 1, 2, 3.
    ASSERT_TRUE(WriteFile(Path("data"), Bytes{1, 2, 3}));
    EXPECT_EQ(ReadFile(Path("data")), (Bytes{1, 2, 3}));
}

TEST_F(FileIo, MissingDirectoryFailsAndCreatesNothing) {
    // The write fails and leaves no directory behind, so WriteFile does not create missing parent
    // directories.
    EXPECT_FALSE(WriteFile(Path("absent/data"), Bytes{1}));
    EXPECT_FALSE(fs::exists(Path("absent")));
}

TEST(FileIoDevice, FullDiskIsNotSaved) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // A small array fails only when the buffer is flushed at close, a large
    // one already in the write.
    for (std::size_t size : {std::size_t{1}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(WriteFile("/dev/full", Bytes(size, 1)));
    }
}

}  // namespace
