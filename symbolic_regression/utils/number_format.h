// Fixed-point text of a number, independent of the process locale.
#pragma once

#include <charconv>
#include <string>

namespace SymbolicRegression::Utils {

/// `value` widened to double in fixed notation with `n` digits after the
/// point: the text of printf's "%.*f", but always with "." and no grouping,
/// whatever the C or C++ locale of the process.
template <typename T>
inline std::string to_string_with_precision(T value, int n) {
    // A fixed-notation double has at most 309 integer digits, a sign and a point.
    std::string text(320 + static_cast<std::size_t>(n < 0 ? 6 : n), '\0');
    auto result = std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(value),
                                std::chars_format::fixed, n);
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    return text;
}

}  // namespace SymbolicRegression::Utils
