// The number syntax of table values and of `--stoppingCriteria`, independent of the locale.
#pragma once

#include <string_view>

namespace pexil {

/// Converts the longest start of `text` that forms a number: an optional minus sign, then a
/// decimal number (digits with at most one point, optional exponent) or inf, infinity, nan or
/// nan(chars) in any letter case; the rest of `text` is ignored. Returns false, leaving `value`
/// undefined, when `text` does not start with a number or when the value overflows a double
/// or is nonzero and too small for a normal double.
bool ParseNumber(std::string_view text, double& value);

}  // namespace pexil
