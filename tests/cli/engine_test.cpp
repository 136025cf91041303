// The fit run's threads, and the output table of a prediction: one value per line, 20
// decimals of the exact value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "engine.h"

namespace {

using namespace pexil;
using namespace pexil::test;

struct OutputCase {
    std::string name;
    EDataType precision;
    double constant;
    std::string text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(OutputCase const& c, std::ostream* os) {
    *os << c.name;
}

class OutputTable : public ::testing::TestWithParam<OutputCase> {};

// A program file whose output is its constant 0 (a copy by nop, opcode 5 of the math set),
// applied to four rows.
TEST_P(OutputTable, WritesTheValueTheOutputHolds) {
    OutputCase const& c = GetParam();
    TempDir dir;
    CodeSettings const settings = SymbolicRegression::RunSettings(1);
    Program const program = MakeProgram(settings, {c.constant}, Instruction{1, 1, 5, 0});
    std::string out;
    bool const ok =
        PredictWithProgram(dir, c.precision, 1, settings, program, "x\n1\n2\n3\n4\n", out);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(out, "load program size=" + std::to_string(ReadBytes(dir.File("p.bin")).size()) +
                       "\nmodel loaded\nrun predict task\nsave results to " + dir.File("y.txt") +
                       "\n");

    std::stringstream written;
    written << std::ifstream(dir.File("y.txt")).rdbuf();
    std::string const line = c.text + "\n";
    EXPECT_EQ(written.str(), line + line + line + line);
}

double const inf = std::numeric_limits<double>::infinity();
double const nan = std::numeric_limits<double>::quiet_NaN();

const std::vector<OutputCase> outputCases = {
    {"FloatTenth", EDataType::f32, 0.1, "0.10000000149011611938"},
    {"DoubleTenth", EDataType::f64, 0.1, "0.10000000000000000555"},
    {"Half", EDataType::f64, 0.5, "0.50000000000000000000"},
    {"FloatNegativeZero", EDataType::f32, -0.0, "-0.00000000000000000000"},
    {"FloatLarge", EDataType::f32, 1e30, "1000000015047466219876688855040.00000000000000000000"},
    {"FloatInfinity", EDataType::f32, inf, "inf"},
    {"DoubleNegativeInfinity", EDataType::f64, -inf, "-inf"},
    {"NaN", EDataType::f64, nan, "nan"},
    {"NegativeNaN", EDataType::f32, -nan, "-nan"},
};

INSTANTIATE_TEST_SUITE_P(Engine, OutputTable, ::testing::ValuesIn(outputCases),
                         [](auto const& info) { return info.param.name; });

// A float search that ends at once, or fails to allocate when it `fails`.
class FailingSearch : public NullSolver {
public:
    explicit FailingSearch(bool fails) : mFails(fails) {}
    void Fit(Dataset<float> const&, unsigned long, double) override {
        mSearched = true;
        if (mFails) {
            throw std::bad_alloc();
        }
    }
    using NullSolver::Fit;

    bool mSearched = false;

private:
    bool mFails;
};

// An allocation that fails in a search thread reaches the caller once every search has
// ended, instead of ending the process from the thread; nothing is reported or saved.
TEST(EngineFit, FailureInASearchReachesTheCaller) {
    TempDir dir;
    Model model;
    for (bool const fails : {false, true, false}) {
        model.mTasks.push_back(new FitTask);
        model.mTasks.back()->solver = new FailingSearch(fails);
    }
    Config config;
    config.task = TaskType::fit;
    config.modelFile = dir.File("m.bin");
    Dataset<float> dataset(4, SymbolicRegression::RunSettings(1));

    ::testing::internal::CaptureStdout();
    EXPECT_THROW(Engine().Run<float>(model, false, config, dataset), std::bad_alloc);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "run fit task...\n");
    for (FitTask const* task : model.mTasks) {
        EXPECT_TRUE(static_cast<FailingSearch const*>(task->solver)->mSearched);
    }
    EXPECT_FALSE(std::filesystem::exists(config.modelFile));
}

}  // namespace
