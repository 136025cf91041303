// Run configuration: defaults, path checks and the per-thread task list.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "config.h"

namespace {

using pexil::Config;
using pexil::EDataType;
using pexil::MathType;
using pexil::TaskType;
using pexil::test::Capture;

// Checks the value of every field after default construction. The task list starts empty and is
// filled only by CreateThreadsParameters.
TEST(Config, Defaults) {
    Config const config;
    EXPECT_EQ(config.randomState, 0u);
    EXPECT_EQ(config.task, TaskType::fit);
    EXPECT_EQ(config.problem, MathType::math);
    EXPECT_EQ(config.precision, EDataType::f32);
    EXPECT_TRUE(config.x.empty() && config.y.empty());
    EXPECT_TRUE(config.modelFile.empty() && config.programFile.empty());
    EXPECT_EQ(config.timeLimit, 5000u);
    EXPECT_EQ(config.numThreads, 8u);
    EXPECT_EQ(config.stoppingCriteria, 0.0);
    EXPECT_TRUE(config.fitTaskConfigs.empty());

    // Model and program files store these values.
    EXPECT_EQ(static_cast<uint32_t>(EDataType::f32), 0u);
    EXPECT_EQ(static_cast<uint32_t>(EDataType::f64), 1u);
    // simple is 0 even though math is the default problem, so the stored number and the default
    // are separate matters. Renumbering any of these would change what stored files mean.
    EXPECT_EQ(static_cast<uint32_t>(MathType::simple), 0u);
    EXPECT_EQ(static_cast<uint32_t>(MathType::math), 1u);
    EXPECT_EQ(static_cast<uint32_t>(MathType::fuzzy), 2u);
}

// fit needs only x; y and both model paths may be empty. predict needs x, then y, then at least
// one of modelFile or programFile. With every path empty, predict reports only the input message,
// so checking stops at the first missing path.
TEST(Config, CheckConfigNeedsThePathsOfTheTask) {
    struct {
        TaskType task;
        std::string x, y, modelFile, programFile;
        std::string err;  // empty: accepted
    } const cases[] = {
        {TaskType::fit, "x", "", "", "", ""},
        {TaskType::fit, "", "y", "m", "p", "error: input file for fit task not specified\n"},
        {TaskType::predict, "x", "y", "", "p", ""},
        {TaskType::predict, "x", "y", "m", "", ""},
        {TaskType::predict, "", "", "", "", "error: input file for predict task not specified\n"},
        {TaskType::predict, "x", "", "m", "p",
         "error: output file for predict task not specified\n"},
        {TaskType::predict, "x", "y", "", "",
         "error: (model or program) file for predict task not specified\n"},
    };
    for (auto const& c : cases) {
        // Traced by the expected message; accepted rows have an empty trace.
        SCOPED_TRACE(c.err);
        Config config;
        config.task = c.task;
        config.x = c.x;
        config.y = c.y;
        config.modelFile = c.modelFile;
        config.programFile = c.programFile;
        bool ok = false;
        auto const console = Capture([&] { ok = pexil::CheckConfig(config); });
        EXPECT_EQ(ok, c.err.empty());
        EXPECT_EQ(console.err, c.err);
        EXPECT_EQ(console.out, "");
    }
}

// predict builds no entries. For fit, one thread with simple is raised to math. With several
// threads, math puts simple on the first thread and math on the rest, for example {simple, math}
// for two, while simple and fuzzy fill every thread. Every entry has constCount 8 and codeSize 32.
TEST(Config, CreateThreadsParametersChoosesTheSetOfEachThread) {
    constexpr MathType S = MathType::simple, M = MathType::math, F = MathType::fuzzy;
    struct {
        TaskType task;
        MathType problem;
        uint64_t numThreads;
        std::vector<MathType> expected;
    } const cases[] = {
        {TaskType::fit, S, 1, {M}},
        {TaskType::fit, M, 1, {M}},
        {TaskType::fit, F, 1, {F}},
        {TaskType::fit, S, 3, {S, S, S}},
        {TaskType::fit, M, 8, {S, M, M, M, M, M, M, M}},
        {TaskType::fit, F, 3, {F, F, F}},
        {TaskType::fit, M, 2, {S, M}},
        {TaskType::predict, M, 8, {}},
        {TaskType::predict, F, 1, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.task) << " problem "
                                        << static_cast<int>(c.problem) << " n " << c.numThreads);
        Config config;
        config.task = c.task;
        config.problem = c.problem;
        config.numThreads = c.numThreads;
        pexil::CreateThreadsParameters(config);
        // Asserting the size stops a row before the loop could index past the built list.
        ASSERT_EQ(config.fitTaskConfigs.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(config.fitTaskConfigs[i].mathType, c.expected[i]) << "position " << i;
            EXPECT_EQ(config.fitTaskConfigs[i].constCount, 8u);
            EXPECT_EQ(config.fitTaskConfigs[i].codeSize, 32u);
        }
    }
}

}  // namespace
