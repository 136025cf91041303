// Tests of the target statistics: two-pass population variance in double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "symbolic_regression/utils/error_calculator.h"

namespace {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Utils::AlignedDataset;
using SymbolicRegression::Utils::ErrorCalculator;

// Fills one target column per entry of columns, all taken to be as long as the first, runs the
// calculator on the data and returns its per-column variances.
template <typename T>
std::vector<double> Variances(std::vector<std::vector<double>> const& columns) {
    size_t const rows = columns[0].size();
    AlignedDataset<T> data(rows, CodeSettings{1, 0, 1, static_cast<uint32_t>(columns.size())});
    for (size_t j = 0; j < columns.size(); ++j) {
        for (size_t r = 0; r < rows; ++r) {
            data.SetY(j, r, static_cast<T>(columns[j][r]));
        }
        // The tail of the last batch is never read.
        for (size_t r = rows; r < data.mBatchCount * 64; ++r) {
            // Filling the padding with NaN makes any read past the last row poison the variance,
            // so a finite result shows the tail was skipped.
            data.mY[j]->mData[r] = std::numeric_limits<T>::quiet_NaN();
        }
    }
    ErrorCalculator<T, 64> calculator(data);
    EXPECT_EQ(calculator.mOutputCount, columns.size());
    // The calculator keeps the row count as a double, so rows is converted before the comparison.
    EXPECT_EQ(calculator.mRowCount, static_cast<double>(rows));
    return calculator.mVariance;
}

double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

struct Case {
    std::string_view name;
    std::vector<double> values;
    double variance;
};

// The expected values are exact. For 1, 2, 3, 4 the mean is 2.5, the squared deviations sum to
// 2.25 + 0.25 + 0.25 + 2.25 = 5, and 5 / 4 = 1.25. An infinite value makes the mean infinite, so
// inf - inf gives NaN.
Case const cases[] = {
    {"divides by n, not n - 1", {1, 2, 3, 4}, 1.25},
    // The mean of the squares minus the squared mean loses these digits.
    {"deviations from the mean", {1e8 + 1, 1e8 + 2, 1e8 + 3, 1e8 + 4}, 1.25},
    {"constant column", {3, 3, 3, 3, 3}, 0},
    {"nan target", {1, nan, 3}, nan},
    {"infinite target", {1, inf, 3}, nan},
};

TEST(ErrorCalculator, PopulationVarianceInDouble) {
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        double const got = Variances<double>({c.values})[0];
        // NaN never compares equal to anything, so the NaN cases are checked with isnan.
        if (std::isnan(c.variance)) {
            EXPECT_TRUE(std::isnan(got)) << got;
        } else {
            EXPECT_EQ(got, c.variance);
        }
    }
}

TEST(ErrorCalculator, FloatTargetsAreSummedInDouble) {
    // 200 rows over several batches; float accumulation would round the sums.
    std::vector<double> values;
    for (int r = 0; r < 200; ++r) {
        // Each value is rounded to float first, so the double reference works on exactly what the
        // float data set stores.
        values.push_back(static_cast<float>(1000.1 + 0.37 * r));
    }
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    double const mean = sum / 200;
    double squares = 0;
    for (double v : values) {
        squares += (v - mean) * (v - mean);
    }
    // The reference repeats the two-pass method in double, so exact equality holds only if the
    // calculator also takes both passes in double.
    EXPECT_EQ(Variances<float>({values})[0], squares / 200);
}

TEST(ErrorCalculator, OneVariancePerTargetColumn) {
    // The third column 0, 4, 0, 4 has mean 2 and every squared deviation equal to 4, so its
    // variance is 4.
    std::vector<double> const v = Variances<float>({{1, 2, 3, 4}, {2, 2, 2, 2}, {0, 4, 0, 4}});
    EXPECT_EQ(v, (std::vector<double>{1.25, 0, 4}));
}

}  // namespace
