// The generator state each search thread of a fit starts from.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "config.h"
#include "engine.h"
#include "model.h"
#include "symbolic_regression/utils/random.h"

namespace {

using namespace pexil;
using namespace pexil::test;

std::vector<unsigned char> ImageOf(ISolver const& solver) {
    std::vector<unsigned char> bytes(solver.BinarySize(false));
    unsigned char* cursor = bytes.data();
    solver.GetBinaryModel(cursor, false);
    return bytes;
}

// A fit of four threads ends up exactly where each task ends when it is searched alone
// from the state the seed gives its thread index; the three tasks of the math set, which
// would end alike if they drew the same numbers, all differ.
TEST(Seeding, EachSearchThreadStartsFromItsOwnState) {
    Config config;
    config.task = TaskType::fit;
    config.problem = MathType::math;
    config.precision = EDataType::f64;
    config.numThreads = 4;
    config.timeLimit = 0;
    config.stoppingCriteria = 1.0;  // the first new best with R² >= 0 ends a search
    config.randomState = 5;
    CreateThreadsParameters(config);
    Dataset<double> dataset(300, runSettings);
    FillLinear(dataset);

    Model model;
    model.Create(runSettings, config);
    ::testing::internal::CaptureStdout();
    bool const ok = Engine().Run<double>(model, false, config, dataset);
    std::string const out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;

    Model alone;
    alone.Create(runSettings, config);
    ASSERT_EQ(model.mTasks.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SymbolicRegression::Utils::randomState =
            SymbolicRegression::Utils::ThreadRandomState(config.randomState, i);
        alone.mTasks[i]->solver->Fit(dataset, config.timeLimit, config.stoppingCriteria);
        EXPECT_EQ(ImageOf(*model.mTasks[i]->solver), ImageOf(*alone.mTasks[i]->solver))
            << "task " << i;
    }
    for (size_t i = 1; i < 4; ++i) {
        for (size_t j = i + 1; j < 4; ++j) {
            EXPECT_NE(ImageOf(*model.mTasks[i]->solver), ImageOf(*model.mTasks[j]->solver))
                << "tasks " << i << " and " << j;
        }
    }
}

}  // namespace
