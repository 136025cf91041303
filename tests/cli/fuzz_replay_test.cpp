// Replays the fuzz seed corpus and the inputs of past fuzz findings through the fuzz entry
// points, so every build runs them; a broken promise aborts, a memory error shows under the
// sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"

namespace {

struct Target {
    char const* name;
    int (*run)(uint8_t const*, size_t);
};

Target const targets[] = {
    {"command_line", pexil::fuzz::FuzzCommandLine},
    {"table", pexil::fuzz::FuzzTable},
    {"model_file", pexil::fuzz::FuzzModelFile},
    {"program_file", pexil::fuzz::FuzzProgramFile},
};

// Files of the directory in name order; none when it does not exist.
std::vector<std::filesystem::path> FilesIn(std::filesystem::path const& directory) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EverySeedAndFindingRunsClean) {
    std::filesystem::path const source = PEXIL_SOURCE_DIR;
    std::vector<std::filesystem::path> inputs = FilesIn(source / "fuzz/corpus" / GetParam().name);
    ASSERT_FALSE(inputs.empty()) << "no seed corpus for " << GetParam().name;
    for (auto const& finding : FilesIn(source / "fuzz/findings" / GetParam().name)) {
        inputs.push_back(finding);
    }
    for (auto const& input : inputs) {
        SCOPED_TRACE(input.string());
        std::vector<unsigned char> const bytes = SymbolicRegression::Utils::ReadFile(input);
        EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplay, ::testing::ValuesIn(targets),
                         [](::testing::TestParamInfo<Target> const& info) {
                             std::string name;
                             bool upper = true;
                             for (char const* c = info.param.name; *c != '\0'; ++c) {
                                 if (*c == '_') {
                                     upper = true;
                                 } else {
                                     name += upper ? static_cast<char>(*c - 'a' + 'A') : *c;
                                     upper = false;
                                 }
                             }
                             return name;
                         });

}  // namespace
