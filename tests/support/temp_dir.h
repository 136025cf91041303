// A directory of its own for the files of one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace TestSupport {

/// A fresh directory (mode 0700, from mkdtemp), removed with everything in it when the
/// object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pexil-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make the temporary directory " << pattern;
        }
        mPath = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& Path() const { return mPath; }
    std::string File(std::string const& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

}  // namespace TestSupport
