// Command line: decoding of the argument vector into a run configuration.
#pragma once

#include "config.h"

namespace pexil {

/// Outcome of ParseCommandLine.
struct ParseResult {
    bool valid = false;        ///< a `--task` value was accepted, or an informational output ran
    bool infoPrinted = false;  ///< `--help`, `--version` or `--logo` was handled
    Config config;             ///< defaults plus every accepted option value
};

/// Decodes the arguments after the program name. Option problems are reported on standard
/// error and never stop the parse; the result is invalid only when no `--task` value was
/// accepted. `--help`, `--version` and `--logo` as the first argument print their text and
/// end the parse. An absent argument vector (argc 0) reads as an empty command line.
ParseResult ParseCommandLine(int argc, char** argv);

/// Writes the version line to standard output.
void PrintVersion();

}  // namespace pexil
