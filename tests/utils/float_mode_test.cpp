// The flush-to-zero and denormals-are-zero mode every search runs in.
#include <gtest/gtest.h>

#include <cfloat>

#include "symbolic_regression/utils/float_mode.h"

namespace {

using SymbolicRegression::Utils::FloatMode;
using SymbolicRegression::Utils::RestoreFloatMode;
using SymbolicRegression::Utils::SetFlushToZero;

// Halving the smallest normal gives a subnormal, or zero under flush-to-zero; a subnormal
// operand reads as zero under denormals-are-zero.
TEST(FloatMode, FlushesSubnormalsUntilRestored) {
#if !defined(__SSE__) && !defined(__x86_64__)
    GTEST_SKIP() << "no SSE control word";
#else
    volatile float smallest = FLT_MIN;
    volatile float subnormal = FLT_MIN / 2;
    FloatMode const saved = SetFlushToZero(false);
    ASSERT_NE(smallest * 0.5f, 0.0f);

    FloatMode const off = SetFlushToZero();
    EXPECT_EQ(smallest * 0.5f, 0.0f);
    EXPECT_EQ(subnormal * 2.0f, 0.0f);

    RestoreFloatMode(off);
    EXPECT_NE(smallest * 0.5f, 0.0f);
    EXPECT_EQ(subnormal * 2.0f, FLT_MIN);
    RestoreFloatMode(saved);
#endif
}

}  // namespace
