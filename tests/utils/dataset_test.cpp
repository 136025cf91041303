// Tests of the batched column storage and the data set.
#include <gtest/gtest.h>

#include <cstdint>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/utils/batch_vector.h"
#include "symbolic_regression/utils/dataset.h"

namespace {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Utils::AlignedDataset;
using SymbolicRegression::Utils::BatchVector;

// One expected layout: a row count and the number of 64-row batches it needs, that is rows / 64
// rounded up.
struct Shape {
    size_t rows;
    size_t batches;
};

// Edges around the batch size: 0 rows need no batch, 64 fill exactly one, 65 spill into a second,
// 128 fill two and 130 need three.
Shape const shapes[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {100, 2}, {128, 2}, {130, 3}};

template <typename T>
void CheckShapes() {
    // The size checks below rely on these settings giving three input columns and one target
    // column.
    CodeSettings const settings = SymbolicRegression::RunSettings(3);
    for (Shape const& s : shapes) {
        SCOPED_TRACE(s.rows);
        // The extra parentheses stop the commas in the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((BatchVector<T, 64, 32>::BatchCount(s.rows)), s.batches);
        AlignedDataset<T> data(s.rows, settings);
        EXPECT_EQ(data.mRowCount, s.rows);
        EXPECT_EQ(data.mBatchCount, s.batches);
        ASSERT_EQ(data.mX.size(), 3u);
        ASSERT_EQ(data.mY.size(), 1u);
        for (auto const* columns : {&data.mX, &data.mY}) {
            for (auto const& column : *columns) {
                EXPECT_EQ(column->mSize, s.rows);
                for (size_t b = 0; b < s.batches; ++b) {
                    T* batch = column->GetBatch(b);
                    // Batch b starts at element 64 * b of the column's storage; for b = 2 that is
                    // element 128.
                    EXPECT_EQ(batch, column->mData + 64 * b);
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(batch) % 32, 0u);
                    // Whole batches exist, the tail of the last one included.
                    for (size_t i = 0; i < 64; ++i) {
                        // Writes every slot of each batch, past mSize in the last one: with 130
                        // rows the third batch covers elements 128 to 191.
                        batch[i] = T(1);
                    }
                }
            }
        }
    }
}

TEST(Dataset, ShapeAndAlignedWholeBatches) {
    CheckShapes<float>();
    CheckShapes<double>();
}

TEST(Dataset, AccessorsAddressRowsColumnMajor) {
    // Two input columns and one target column, which the accesses below depend on.
    AlignedDataset<float> data(100, CodeSettings{2, 0, 1, 1});
    for (size_t r = 0; r < 100; ++r) {
        data.SetX(0, r, static_cast<float>(r));
        data.SetX(1, r, -static_cast<float>(r));
        data.SetY(0, r, static_cast<float>(2 * r));
    }
    EXPECT_EQ(data.mX[1]->mData[99], -99.0f);
    EXPECT_EQ(data.BatchX(0, 1), data.mX[0]->GetBatch(1));
    // Batch 1 starts at row 64, and X0 holds r, so its first element is 64.
    EXPECT_EQ(data.BatchX(0, 1)[0], 64.0f);
    // Element 35 of batch 1 is row 64 + 35 = 99, and X1 holds -r.
    EXPECT_EQ(data.BatchX(1, 1)[35], -99.0f);
    EXPECT_EQ(data.DataY(0)[99], 198.0f);
    auto const& constData = data;
    EXPECT_EQ(constData.BatchY(0, 1), data.BatchY(0, 1));
    // Index 3 of batch 1 is row 64 + 3 = 67, so the write shows up through DataY at 67.
    data.BatchY(0, 1)[3] = 7.0f;
    EXPECT_EQ(data.DataY(0)[67], 7.0f);
}

TEST(Dataset, AssertionsNameTheBrokenIndex) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    // The threadsafe style re-runs the test binary in the child instead of forking the current
    // process state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AlignedDataset<double> data(130, CodeSettings{2, 0, 1, 1});
    // Each death is matched on the assertion's text: X index 2 is out of range for two columns,
    // and batch 3 is out of range for 130 rows, which have batches 0 to 2.
    EXPECT_DEATH(data.BatchX(2, 0), "x < mX.size\\(\\)");
    EXPECT_DEATH(data.SetY(1, 0, 1.0), "y < mY.size\\(\\)");
    EXPECT_DEATH(data.BatchX(0, 3), "idx < BatchCount\\(mSize\\)");
    EXPECT_DEATH(data.BatchY(0, 3), "idx < BatchCount\\(mSize\\)");
#endif
}

}  // namespace
