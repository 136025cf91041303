// Error lines: the one way the tool reports a problem on standard error.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace pexil {

/// Writes "error: " and the parts, formatted as a stream formats them, as one line on
/// standard error. The line goes out in one piece and is flushed at once, so it keeps its
/// place among the progress lines of standard output.
template <typename... Parts>
void PrintError(Parts const&... parts) {
    std::ostringstream line;
    line << "error: ";
    (line << ... << parts);
    line << '\n';
    std::cerr << line.str() << std::flush;
}

}  // namespace pexil
