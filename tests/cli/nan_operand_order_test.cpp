// Both operands NaN of opposite sign: which NaN comes out. The vector kernels
// give the same one on every row; the portable kernels pin it for - and / only.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "app_test_support.h"
#include "engine.h"
#include "symbolic_regression/computer/kernels.h"

namespace {

using namespace pexil;
using namespace pexil::test;

struct NanCase {
    std::string name;
    EDataType precision;
    unsigned char setCode;  // 1 math, 2 fuzzy
    uint32_t opcode;
    std::string text;         // what every row prints in the vector build
    bool everyBuild = false;  // - and /: the portable build prints text on every row too
};

void PrintTo(NanCase const& c, std::ostream* os) {
    *os << c.name;
}

class NanOperandOrder : public ::testing::TestWithParam<NanCase> {};

// op(x1, x2) predicted on one batch of 64 rows of "nan -nan".
TEST_P(NanOperandOrder, EveryRowPrintsTheNanOfItsBuild) {
    NanCase const& c = GetParam();
    // The portable kernels leave the operand order of + and * to the
    // compiler, which takes either, and not always the same one for every row
    // of a batch: there each row prints a NaN of either sign.
    bool const exact = SymbolicRegression::Computer::simdKernels || c.everyBuild;
    TempDir dir;
    CodeSettings const settings = SymbolicRegression::RunSettings(2);
    Program const program = MakeProgram(settings, {}, Instruction{0, 1, c.opcode, 0});
    std::string rows = "x1 x2\n";
    for (int r = 0; r < 64; ++r) {
        rows += "nan -nan\n";
    }
    std::string out;
    bool const ok = PredictWithProgram(dir, c.precision, c.setCode, settings, program, rows, out);
    ASSERT_TRUE(ok) << out;

    std::ifstream written(dir.File("y.txt"));
    std::string line;
    int row = 0;
    while (std::getline(written, line)) {
        ++row;
        if (exact) {
            EXPECT_EQ(line, c.text) << "row " << row;
        } else {
            EXPECT_TRUE(line == "nan" || line == "-nan") << "row " << row << ": " << line;
        }
    }
    EXPECT_EQ(row, 64);
}

const std::vector<NanCase> nanCases = {
    {"FloatAdd", EDataType::f32, 1, 0, "-nan"},
    {"FloatMul", EDataType::f32, 1, 1, "-nan"},
    {"FloatSub", EDataType::f32, 1, 3, "nan", true},
    {"FloatDiv", EDataType::f32, 1, 4, "nan", true},
    {"DoubleAdd", EDataType::f64, 1, 0, "-nan"},
    {"DoubleMul", EDataType::f64, 1, 1, "-nan"},
    {"FloatAnd", EDataType::f32, 2, 0, "-nan"},
    {"FloatOr", EDataType::f32, 2, 1, "nan"},
    {"FloatXor", EDataType::f32, 2, 2, "nan"},
    {"FloatImpl", EDataType::f32, 2, 3, "nan"},
    {"FloatNand", EDataType::f32, 2, 4, "-nan"},
    {"FloatNor", EDataType::f32, 2, 5, "nan"},
    {"FloatNxor", EDataType::f32, 2, 6, "nan"},
    {"FloatNimpl", EDataType::f32, 2, 7, "-nan"},
    {"DoubleAnd", EDataType::f64, 2, 0, "-nan"},
    {"DoubleOr", EDataType::f64, 2, 1, "nan"},
    {"DoubleXor", EDataType::f64, 2, 2, "nan"},
    {"DoubleImpl", EDataType::f64, 2, 3, "nan"},
    {"DoubleNand", EDataType::f64, 2, 4, "-nan"},
    {"DoubleNor", EDataType::f64, 2, 5, "nan"},
    {"DoubleNxor", EDataType::f64, 2, 6, "nan"},
    {"DoubleNimpl", EDataType::f64, 2, 7, "-nan"},
};

INSTANTIATE_TEST_SUITE_P(Predict, NanOperandOrder, ::testing::ValuesIn(nanCases),
                         [](auto const& info) { return info.param.name; });

}  // namespace
