// Helpers of the application tests: argument vectors, captured console output, temp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd.h"
#include "tests/support/temp_dir.h"

namespace pexil::test {

/// What a call wrote to standard output and standard error.
struct Console {
    std::string out;
    std::string err;
};

/// Runs `action` with both console streams captured.
template <typename F>
Console Capture(F&& action) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    Console console;
    console.out = testing::internal::GetCapturedStdout();
    console.err = testing::internal::GetCapturedStderr();
    return console;
}

/// Parses `args` as the arguments after a program name, in a vector that ends with nullptr
/// like the one the process receives.
inline ParseResult Parse(std::vector<std::string> const& args, Console& console) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    std::string program = "pexil";
    argv.push_back(program.data());
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ParseResult result;
    console =
        Capture([&] { result = ParseCommandLine(static_cast<int>(args.size() + 1), argv.data()); });
    return result;
}

using TestSupport::TempDir;

/// A fixture with a fresh directory per test.
class TempDirTest : public testing::Test {
protected:
    /// Writes `content` byte for byte to a file of the directory and returns its path.
    std::string WriteFile(std::string const& name, std::string const& content) const {
        std::string const path = mDir.File(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    TempDir mDir;
};

}  // namespace pexil::test
