// Fixed-point number text, against printf and under a foreign locale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "symbolic_regression/utils/number_format.h"

namespace {

using SymbolicRegression::Utils::to_string_with_precision;

// Reference text from snprintf with "%.*f"; 400 chars fit the widest case, since the largest
// double has 309 integer digits, plus sign, point and 20 decimals.
std::string Printf(double value, int n) {
    std::vector<char> buffer(400);
    // The returned length leaves out the terminating null, so the string holds the text alone.
    int const length = std::snprintf(buffer.data(), buffer.size(), "%.*f", n, value);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

TEST(NumberFormat, FixedTexts) {
    struct Case {
        double value;
        int n;
        std::string text;
    };
    double const inf = std::numeric_limits<double>::infinity();
    // Texts are the exact binary values rounded half to even: 0.1 is stored a little above one
    // tenth, hence the trailing 555, and 0.125 at two digits is a tie that rounds to 0.12.
    Case const cases[] = {
        {0.5, 20, "0.50000000000000000000"},
        {-1, 20, "-1.00000000000000000000"},
        {0.1, 20, "0.10000000000000000555"},
        {-0.0, 20, "-0.00000000000000000000"},
        {1e20, 3, "100000000000000000000.000"},
        {2.5, 0, "2"},  // ties to even, like printf
        {0.125, 2, "0.12"},
        {inf, 20, "inf"},
        {-inf, 20, "-inf"},
        {std::nan(""), 20, "nan"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_string_with_precision(c.value, c.n), c.text);
    }
    // A float is widened first and prints its exact value.
    EXPECT_EQ(to_string_with_precision(0.1f, 20), "0.10000000149011611938");
    // The largest float, negated and widened without loss, shows all 39 of its integer digits.
    EXPECT_EQ(to_string_with_precision(-3.4028234663852886e38f, 1),
              "-340282346638528859811704183484516925440.0");
}

TEST(NumberFormat, MatchesPrintfOverTheWholeRange) {
    std::vector<double> values = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::min(), 123456789.987654321, -std::nan("")};
    uint64_t bits = 0x9e3779b97f4a7c15ULL;  // a fixed walk over many exponents
    for (int i = 0; i < 2000; ++i) {
        // A 64-bit linear congruential step, wrapping modulo 2^64.
        bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
        values.push_back(
            std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 160) - 120 - 53));
        // The float-rounded, negated copy adds values that are exact floats and negative.
        values.push_back(-static_cast<double>(static_cast<float>(values.back())));
    }
    for (double value : values) {
        // Both a long and a short precision are checked against printf for each value.
        for (int n : {20, 6}) {
            ASSERT_EQ(to_string_with_precision(value, n), Printf(value, n)) << value;
        }
    }
}

// Decimal comma and digit grouping, as some locales have.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" groups digits by three, so a locale-aware formatter would print separators.
    std::string do_grouping() const override { return "\3"; }
};

TEST(NumberFormat, IgnoresTheGlobalLocale) {
    std::locale const saved =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    std::string const wide = to_string_with_precision(1234567.25, 20);
    std::string const narrow = to_string_with_precision(-1234.5f, 2);
    // Restored before the checks, so later tests run under the old locale whatever the results.
    std::locale::global(saved);
    EXPECT_EQ(wide, "1234567.25000000000000000000");
    EXPECT_EQ(narrow, "-1234.50");
}

}  // namespace
