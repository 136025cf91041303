// Tests of the table of parents' mini-batch errors.
#include "symbolic_regression/hillclimb/parent_errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace {

using SymbolicRegression::HillClimb::ParentErrors;

TEST(ParentErrors, KeepsErrorsPerSlotAndBatchUntilTheSlotIsForgotten) {
    ParentErrors errors;
    double mse = 0.0;
    EXPECT_FALSE(errors.Find(0, 0, mse)) << "a new table knows nothing";

    errors.Store(3, 5, 0.25);
    errors.Store(4, 5, NAN);
    errors.Store(3, 6, 0.5);
    ASSERT_TRUE(errors.Find(3, 5, mse));
    EXPECT_EQ(mse, 0.25);
    ASSERT_TRUE(errors.Find(4, 5, mse));
    EXPECT_TRUE(std::isnan(mse));
    EXPECT_FALSE(errors.Find(3, 7, mse));
    EXPECT_FALSE(errors.Find(5, 5, mse));

    // A batch at the same place displaces the older one instead of answering for it.
    errors.Store(3, 5 + ParentErrors::perSlot, 0.75);
    EXPECT_FALSE(errors.Find(3, 5, mse));
    ASSERT_TRUE(errors.Find(3, 5 + ParentErrors::perSlot, mse));
    EXPECT_EQ(mse, 0.75);

    errors.Forget(3);
    EXPECT_FALSE(errors.Find(3, 6, mse));
    EXPECT_FALSE(errors.Find(3, 5 + ParentErrors::perSlot, mse));
    EXPECT_TRUE(errors.Find(4, 5, mse)) << "other slots keep their errors";
}

// Slots beyond the table's room share places with lower ones and never
// answer for each other.
TEST(ParentErrors, SlotsSharingAPlaceDoNotAnswerForEachOther) {
    ParentErrors errors;
    std::size_t const far = ParentErrors::places / ParentErrors::perSlot + 1;
    errors.Store(1, 2, 0.5);
    errors.Store(far, 2, 0.125);
    double mse = 0.0;
    EXPECT_FALSE(errors.Find(1, 2, mse));
    ASSERT_TRUE(errors.Find(far, 2, mse));
    EXPECT_EQ(mse, 0.125);
}

}  // namespace
