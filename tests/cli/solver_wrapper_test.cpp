// The solver interface over the six search variants: factory, prediction, reports, images.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "solver_factory.h"
#include "solver_wrapper.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/hillclimb/solver.h"

namespace {

using namespace pexil;
using namespace pexil::test;
namespace Computer = SymbolicRegression::Computer;

// Tells whether the factory built exactly this wrapper. dynamic_cast yields nullptr unless the
// solver's dynamic type is SolverWrapper over HillClimb::Solver<T, 64, Set, FUZZY> tagged with D,
// or a class derived from it.
template <typename T, typename Set, bool FUZZY, EDataType D>
bool IsWrapper(ISolver* solver) {
    using Expected = SolverWrapper<SymbolicRegression::HillClimb::Solver<T, 64, Set, FUZZY>, D>;
    return dynamic_cast<Expected*>(solver) != nullptr;
}

// One expected outcome per set and precision: a predicate naming the concrete type, and the byte
// counts BinarySize reports with its flag false (fullSize) and true (programSize).
struct FactoryCase {
    MathType mathType;
    EDataType dataType;
    std::function<bool(ISolver*)> isExpected;
    size_t fullSize;
    size_t programSize;
};

TEST(SolverFactory, CreatesTheVariantOfEachSetAndPrecision) {
    // The sizes depend only on precision, not on the set: 37984 and 608 bytes for every f32
    // variant, 40064 and 640 for every f64 one. Fuzzy is the only set whose f64 variant uses
    // another set type, FuzzyDoubleSet.
    const std::vector<FactoryCase> cases = {
        {MathType::simple, EDataType::f32,
         IsWrapper<float, Computer::SimpleSet, false, EDataType::f32>, 37984, 608},
        {MathType::simple, EDataType::f64,
         IsWrapper<double, Computer::SimpleSet, false, EDataType::f64>, 40064, 640},
        {MathType::math, EDataType::f32, IsWrapper<float, Computer::MathSet, false, EDataType::f32>,
         37984, 608},
        {MathType::math, EDataType::f64,
         IsWrapper<double, Computer::MathSet, false, EDataType::f64>, 40064, 640},
        {MathType::fuzzy, EDataType::f32,
         IsWrapper<float, Computer::FuzzySet, true, EDataType::f32>, 37984, 608},
        {MathType::fuzzy, EDataType::f64,
         IsWrapper<double, Computer::FuzzyDoubleSet, true, EDataType::f64>, 40064, 640},
    };
    for (FactoryCase const& c : cases) {
        // Labels a failing case as 10 times the MathType value plus the EDataType value.
        SCOPED_TRACE(static_cast<int>(c.mathType) * 10 + static_cast<int>(c.dataType));
        std::unique_ptr<ISolver> solver(SolverFactory::Create(runSettings, c.mathType, c.dataType));
        ASSERT_NE(solver, nullptr);
        EXPECT_TRUE(c.isExpected(solver.get()));
        EXPECT_EQ(solver->BinarySize(false), c.fullSize);
        EXPECT_EQ(solver->BinarySize(true), c.programSize);

        // A new solver has no best program yet.
        EXPECT_EQ(solver->Score(), DBL_MAX);
        // The sentinels sit at the ends of each range: DBL_MAX for score and mse, -DBL_MAX for r2.
        BestInfo const info = solver->GetBestInfo();
        EXPECT_EQ(info.score, DBL_MAX);
        EXPECT_EQ(info.mse, DBL_MAX);
        EXPECT_EQ(info.r2, -DBL_MAX);
    }
}

TEST(SolverFactory, RefusesValuesOutsideTheEnumerations) {
    // Integers cast past the enumerators must give nullptr rather than a solver.
    EXPECT_EQ(SolverFactory::Create(runSettings, static_cast<MathType>(3), EDataType::f32),
              nullptr);
    EXPECT_EQ(SolverFactory::Create(runSettings, MathType::math, static_cast<EDataType>(2)),
              nullptr);
}

// Typed over float and double. dataType is the tag for T's width, picked by sizeof, and Other is
// the opposite precision, used to show that a solver leaves data of the wrong type alone.
template <typename T>
class RestoredSolver : public ::testing::Test {
public:
    static constexpr EDataType dataType =
        sizeof(T) == sizeof(double) ? EDataType::f64 : EDataType::f32;
    using Other = std::conditional_t<sizeof(T) == sizeof(double), float, double>;

    // Output x0 + 0.5 (x1 in the formula). Every other instruction divides by the zero
    // constant 1 and is unreachable: prediction runs it all the same, without effect.
    std::unique_ptr<ISolver> Restore() {
        Program const program =
            MakeProgram(runSettings, {0.5, 0.0}, Instruction{0, 3, 0, 0}, Instruction{1, 4, 4, 0});
        // Kept in mImage so that tests can compare the solver's own image with the bytes it was
        // restored from.
        mImage = SolverImage<T>(runSettings, program);
        std::unique_ptr<ISolver> solver(
            SolverFactory::Create(runSettings, MathType::math, dataType));
        unsigned char* cursor = mImage.data();
        // SetBinaryModel advances cursor as it reads; the next check requires it to stop exactly
        // at the end, neither short of the image nor past it.
        EXPECT_TRUE(solver->SetBinaryModel(cursor, mImage.data() + mImage.size()));
        EXPECT_EQ(cursor, mImage.data() + mImage.size());
        return solver;
    }

    std::vector<unsigned char> Image(ISolver const& solver) const {
        // Sized by BinarySize(true), the same form GetBinaryModel writes here; the cursor check
        // fails if it writes more or fewer bytes than that size.
        std::vector<unsigned char> bytes(solver.BinarySize(true));
        unsigned char* cursor = bytes.data();
        solver.GetBinaryModel(cursor, true);
        EXPECT_EQ(cursor, bytes.data() + bytes.size());
        return bytes;
    }

    std::vector<unsigned char> mImage;
};

using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RestoredSolver, Precisions);

TYPED_TEST(RestoredSolver, ReportsTheStoredProgram) {
    auto solver = this->Restore();
    // The score 6, mse 0.5 and R² 1 come from the image and are reported before any data is seen;
    // the last check shows that writing back gives the very bytes read.
    EXPECT_EQ(solver->Score(), 6.0);
    BestInfo const info = solver->GetBestInfo();
    EXPECT_EQ(info.score, 6.0);
    EXPECT_EQ(info.mse, 0.5);
    EXPECT_EQ(info.r2, 1.0);
    EXPECT_EQ(info.eq, "(x1+(0.50000000000000000000))");
    EXPECT_EQ(this->Image(*solver), this->mImage);
}

TYPED_TEST(RestoredSolver, PredictsEveryRowAndNothingBeyond) {
    using T = TypeParam;
    auto solver = this->Restore();
    // Row counts below, at and across the 64-row batch. The inner loop reaches every slot of
    // mBatchCount whole batches: with 70 rows, slots 70 to 127 are padding that must still read
    // -7, so Predict writes only rows that hold data.
    for (size_t rows : {1u, 64u, 70u, 130u}) {
        SCOPED_TRACE(rows);
        Dataset<T> dataset(rows, runSettings);
        FillLinear(dataset);
        solver->Predict(dataset);
        T const* y = dataset.DataY(0);
        for (size_t row = 0; row < dataset.mBatchCount * 64; ++row) {
            T const expected = row < rows ? dataset.mX[0]->mData[row] + T(0.5) : T(-7);
            ASSERT_EQ(y[row], expected) << "row " << row;
        }
    }
}

TYPED_TEST(RestoredSolver, IgnoresTheOtherPrecision) {
    using Other = typename TestFixture::Other;
    auto solver = this->Restore();
    Dataset<Other> dataset(70, runSettings);
    FillLinear(dataset);
    // Snapshot of the first 128 targets, two batches of 64 for 70 rows, to show that neither Fit
    // nor Predict writes to them.
    std::vector<Other> const before(dataset.DataY(0), dataset.DataY(0) + 128);

    solver->Fit(dataset, 0, 0.0);
    solver->Predict(dataset);
    EXPECT_EQ(std::vector<Other>(dataset.DataY(0), dataset.DataY(0) + 128), before);
    EXPECT_EQ(this->Image(*solver), this->mImage);
}

TYPED_TEST(RestoredSolver, ProgramOnlyFitDoesNotSearch) {
    using T = TypeParam;
    auto solver = this->Restore();
    Dataset<T> dataset(70, runSettings);
    FillLinear(dataset);
    solver->Fit(dataset, 0, 0.0);  // no time limit: a search would not return
    EXPECT_EQ(this->Image(*solver), this->mImage);
}

// The stored mse 0.5 and R² 1 give way to the program's error on the data given: every
// output is 1 below its target. A best that was never measured keeps its DBL_MAX.
TYPED_TEST(RestoredSolver, MeasuresItsBestOnTheDataGiven) {
    using T = TypeParam;
    using Other = typename TestFixture::Other;
    auto solver = this->Restore();
    Dataset<Other> other(70, runSettings);
    FillLinear(other);
    // A dataset of the other precision changes nothing, not even the stored mse and R².
    solver->MeasureBest(other);
    EXPECT_EQ(this->Image(*solver), this->mImage);

    Dataset<T> dataset(70, runSettings);
    FillLinear(dataset);
    // (4900 - 1) / 12 is 408.25, and times 0.0625 that gives 25.515625, so the expected R² is 1 -
    // 1/25.515625, about 0.9608.
    double const variance = 0.0625 * (70.0 * 70.0 - 1.0) / 12.0;  // of 0.25 * row
    for (size_t row = 0; row < 70; ++row) {
        // Targets sit 1.5 above x0 while the program outputs x0 + 0.5, so every row misses by
        // exactly 1 and the mse is 1.
        dataset.SetY(0, row, dataset.mX[0]->mData[row] + T(1.5));
    }
    solver->MeasureBest(dataset);
    BestInfo const info = solver->GetBestInfo();
    EXPECT_EQ(info.mse, 1.0);
    EXPECT_NEAR(info.r2, 1.0 - 1.0 / variance, 1e-12);
    // For this program the score doubles with the mse: 6 at mse 0.5, 12 at mse 1.
    EXPECT_EQ(info.score, 12.0);

    Program unmeasured = MakeProgram(runSettings, {0.5}, Instruction{0, 3, 0, 0});
    unmeasured.mse = DBL_MAX;
    unmeasured.r2 = -DBL_MAX;
    unmeasured.complexity = 1.0;
    std::vector<unsigned char> image = SolverImage<T>(runSettings, unmeasured);
    std::unique_ptr<ISolver> fresh(
        SolverFactory::Create(runSettings, MathType::math, TestFixture::dataType));
    unsigned char* cursor = image.data();
    ASSERT_TRUE(fresh->SetBinaryModel(cursor, image.data() + image.size()));
    fresh->MeasureBest(dataset);
    EXPECT_EQ(fresh->Score(), DBL_MAX);
}

TYPED_TEST(RestoredSolver, PredictSkipsADatasetWithoutTheProgramsInputs) {
    using T = TypeParam;
    auto solver = this->Restore();
    Dataset<T> dataset(70, SymbolicRegression::RunSettings(2));
    // Every x and y slot of both batches is set to 3. A prediction of x0 + 0.5 would give 3.5, so
    // any write would show.
    for (size_t row = 0; row < 128; ++row) {
        dataset.mX[0]->mData[row] = dataset.mX[1]->mData[row] = dataset.mY[0]->mData[row] = T(3);
    }
    solver->Predict(dataset);
    for (size_t row = 0; row < 128; ++row) {
        ASSERT_EQ(dataset.DataY(0)[row], T(3));
    }
}

}  // namespace
