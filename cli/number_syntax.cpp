// Locale-independent conversion of one token to a double, with range checks.
#include "number_syntax.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace pexil {

namespace {

constexpr uint64_t exponentMask = 0x7FF0000000000000ULL;

// True when a digit before the exponent of a decimal number is not zero.
bool HasNonzeroDigit(char const* first, char const* last) {
    for (char const* c = first; c != last && *c != 'e' && *c != 'E'; ++c) {
        if (*c >= '1' && *c <= '9') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseNumber(std::string_view text, double& value) {
    char const* const first = text.data();
    char const* const last = first + text.size();
    // from_chars reads the same syntax in every locale: no leading blanks, no plus sign,
    // no hexadecimal in the general format, words in any case.
    auto const [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc()) {
        return false;
    }
    char const* digits = first;
    if (*digits == '-') {
        ++digits;
    }
    bool const isWord = *digits != '.' && (*digits < '0' || *digits > '9');
    if (isWord) {
        return true;
    }
    // The bits, not comparisons, decide the range: with denormals-are-zero set a subnormal
    // compares equal to zero.
    uint64_t const exponent = std::bit_cast<uint64_t>(value) & exponentMask;
    if (exponent == exponentMask) {
        return false;  // overflow to infinity
    }
    if (exponent == 0 && HasNonzeroDigit(digits, end)) {
        return false;  // subnormal or flushed to zero
    }
    return true;
}

}  // namespace pexil
