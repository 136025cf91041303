// Conversion of table values and of the stopping criterion.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "number_syntax.h"
#include "symbolic_regression/utils/float_mode.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Case {
    std::string_view text;
    bool ok;
    double value;  // compared bit for bit; a NaN only by its sign
};

const Case cases[] = {
    // decimal numbers and the ignored rest of the token
    {"0", true, 0.0},
    {"-0", true, -0.0},
    {"12", true, 12.0},
    {"12.", true, 12.0},
    {".5", true, 0.5},
    {"-.5", true, -0.5},
    {"1.25", true, 1.25},
    {"007", true, 7.0},
    {"1e3", true, 1000.0},
    {"1E+3", true, 1000.0},
    {"2.5e-3", true, 0.0025},
    {"1e", true, 1.0},
    {"1e+", true, 1.0},
    {"1e-x", true, 1.0},
    {"1.5abc", true, 1.5},
    {"1,5", true, 1.0},
    {"0x1A", true, 0.0},
    {"1.2.3", true, 1.2},
    {"-5-", true, -5.0},
    // correctly rounded, also with more digits than a double holds
    {"0.1", true, 0.1},
    {"1.00000000000000011102230246251565404236316680908203125", true, 1.0},
    {"1.00000000000000011102230246251565404236316680908203126", true, 1.0000000000000002},
    {"00000000000000000000000000000000000000000000000000000000000000000001", true, 1.0},
    {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
    {"2.2250738585072014e-308", true, std::numeric_limits<double>::min()},
    {"0e999999999999999999999", true, 0.0},
    {"-0.000e-999999", true, -0.0},
    // words in any letter case
    {"inf", true, inf},
    {"-inf", true, -inf},
    {"Info", true, inf},
    {"INFINITY", true, inf},
    {"infinit", true, inf},
    {"nan", true, nan},
    {"NaN", true, nan},
    {"-nan", true, -nan},
    {"nan(123)", true, nan},
    {"nAn(a_1)x", true, nan},
    {"nan(", true, nan},
    // no number at the start
    {"", false, 0.0},
    {"+1", false, 0.0},
    {"+inf", false, 0.0},
    {".", false, 0.0},
    {"-", false, 0.0},
    {"-.", false, 0.0},
    {".e5", false, 0.0},
    {"e5", false, 0.0},
    {" 1", false, 0.0},
    {"in", false, 0.0},
    {"na", false, 0.0},
    {"abc", false, 0.0},
    {"x1", false, 0.0},
    // out of range: overflow, and nonzero values below the smallest normal double
    {"1e999", false, 0.0},
    {"-1e999", false, 0.0},
    {"1.7976931348623159e308", false, 0.0},
    {"1e99999999999999999999", false, 0.0},
    {"1e-999", false, 0.0},
    {"-1e-999", false, 0.0},
    {"1e-310", false, 0.0},
    {"-4.9e-324", false, 0.0},
    {"2.2250738585072011e-308", false, 0.0},
    {"0.00000000000000000000000000000000000000000000000001e-300", false, 0.0},
};

// The process runs with flush-to-zero and denormals-are-zero set; the result must not depend
// on that mode.
using SymbolicRegression::Utils::RestoreFloatMode;
using SymbolicRegression::Utils::SetFlushToZero;

TEST(NumberSyntax, ConvertsTheTableOfCases) {
    for (bool const flushToZero : {false, true}) {
        SymbolicRegression::Utils::FloatMode const saved = SetFlushToZero(flushToZero);
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << '"' << c.text << "\" ftz=" << flushToZero);
            // An exactly sized heap copy, so reading past the token shows under ASan.
            std::vector<char> const text(c.text.begin(), c.text.end());
            double value = 12345.0;
            bool const ok = pexil::ParseNumber(std::string_view(text.data(), text.size()), value);
            EXPECT_EQ(ok, c.ok);
            if (!ok || !c.ok) {
                continue;
            }
            if (std::isnan(c.value)) {
                EXPECT_TRUE(std::isnan(value));
                EXPECT_EQ(std::signbit(value), std::signbit(c.value));
            } else {
                EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(c.value))
                    << value;
            }
        }
        RestoreFloatMode(saved);
    }
}

}  // namespace
