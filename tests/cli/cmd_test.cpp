// Decoding of the command line: option chain, value readers, messages and informational texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli_test_support.h"
#include "cmd.h"

namespace {

using pexil::Config;
using pexil::EDataType;
using pexil::MathType;
using pexil::ParseResult;
using pexil::TaskType;
using pexil::test::Capture;
using pexil::test::Console;
using pexil::test::Parse;

// Every field the parser can set is compared one at a time, and the parsed config's task list must
// be empty, so parsing is expected never to build the per-thread task list; the expected side's
// task list is not checked.
void ExpectSameConfig(Config const& actual, Config const& expected) {
    EXPECT_EQ(actual.randomState, expected.randomState);
    EXPECT_EQ(actual.task, expected.task);
    EXPECT_EQ(actual.problem, expected.problem);
    EXPECT_EQ(actual.precision, expected.precision);
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.modelFile, expected.modelFile);
    EXPECT_EQ(actual.programFile, expected.programFile);
    EXPECT_EQ(actual.timeLimit, expected.timeLimit);
    EXPECT_EQ(actual.numThreads, expected.numThreads);
    EXPECT_EQ(actual.stoppingCriteria, expected.stoppingCriteria);
    EXPECT_TRUE(actual.fitTaskConfigs.empty());
}

// One row of the table: the arguments after the program name, the expected validity, the exact
// standard error text, and a function that edits a default Config into the expected one. Each row
// therefore names only the fields it changes.
struct ParseCase {
    std::string name;
    std::vector<std::string> args;
    bool valid;
    std::string err;                      // the whole of standard error
    std::function<void(Config&)> expect;  // applied to the defaults
};

// The text expected when a value is rejected; unlike Missing it has no full stop. For example,
// Invalid("--numThreads", "0") gives "error: invalid --numThreads parameter value 0\n".
std::string Invalid(std::string const& name, std::string const& value) {
    return "error: invalid " + name + " parameter value " + value + "\n";
}
// The text expected when an option is the last argument and nothing is left to read as its value.
std::string Missing(std::string const& name) {
    return "error: missing " + name + " parameter value.\n";
}
// The text expected for each argument that no step consumed. The table shows that a rejected value
// is also reported this way, so most rejected values give two lines: Invalid, then Unknown.
std::string Unknown(std::string const& arg) {
    return "error: invalid parameter " + arg + "\n";
}

const std::vector<ParseCase> parseCases = {
    {"Empty", {}, false, "", [](Config&) {}},
    {"TaskFit", {"--task", "fit"}, true, "", [](Config&) {}},
    {"EveryOption",
     {"--task",
      "predict",
      "--precision",
      "f64",
      "--problem",
      "fuzzy",
      "--timeLimit",
      "0",
      "--numThreads",
      "256",
      "--stoppingCriteria",
      "1",
      "--randomState",
      "18446744073709551615",
      "--x",
      "a b",
      "--y",
      "out",
      "--modelFile",
      "m",
      "--programFile",
      "p"},
     true,
     "",
     [](Config& c) {
         // Each option listed on the command line shows up in its field, so every step of the
         // option chain is exercised in one row.
         c.task = TaskType::predict;
         c.precision = EDataType::f64;
         c.problem = MathType::fuzzy;
         // A zero time limit is accepted, while a zero thread count is rejected in
         // UnsignedRejected, so the lower bound depends on the option.
         c.timeLimit = 0;
         // 256 is the largest thread count accepted; 257 is rejected in UnsignedRejected.
         c.numThreads = 256;
         // The value 1 is accepted and 1.0000001 is rejected in StoppingCriteriaRejected, so the
         // upper bound 1 is inclusive.
         c.stoppingCriteria = 1.0;
         // "18446744073709551615" is 2^64 - 1, the largest seed accepted; one more is rejected in
         // UnsignedRejected.
         c.randomState = UINT64_MAX;
         // Text values are taken as they stand, including the inner space.
         c.x = "a b";
         c.y = "out";
         c.modelFile = "m";
         c.programFile = "p";
     }},
    {"OptionsWithoutTask",
     {"--x", "in.txt", "--problem", "simple"},
     false,
     "",
     [](Config& c) {
         // With no --task the result is invalid and nothing is printed. The options read before
         // that still show in the config, so a missing task does not roll back earlier values.
         c.x = "in.txt";
         c.problem = MathType::simple;
     }},
    {"LastTaskWins", {"--task", "predict", "--task", "fit"}, true, "", [](Config&) {}},
    {"LastAcceptedValueWins",
     {"--task", "fit", "--numThreads", "4", "--numThreads", "0"},
     true,
     Invalid("--numThreads", "0") + Unknown("0"),
     [](Config& c) { c.numThreads = 4; }},
    {"TaskAlone", {"--task"}, false, Missing("--task") + Unknown("--task"), [](Config&) {}},
    {"TaskKeywordIsCaseSensitive",
     {"--task", "FIT"},
     false,
     Invalid("--task", "FIT") + Unknown("FIT"),
     [](Config&) {}},
    {"RejectedTaskThenAccepted",
     {"--task", "foo", "--task", "predict"},
     true,
     Invalid("--task", "foo") + Unknown("foo"),
     [](Config& c) { c.task = TaskType::predict; }},
    {"HelpNotFirst", {"--task", "fit", "--help"}, true, Unknown("--help"), [](Config&) {}},
    {"OptionNamesAreCaseSensitive",
     {"--TASK", "fit", "-x", "a"},
     false,
     Unknown("--TASK") + Unknown("fit") + Unknown("-x") + Unknown("a"),
     [](Config&) {}},
    {"KeywordsOfPrecisionAndProblem",
     {"--task", "fit", "--precision", "f64", "--precision", "F32", "--problem", "simple",
      "--problem", "Math"},
     true,
     Invalid("--precision", "F32") + Unknown("F32") + Invalid("--problem", "Math") +
         Unknown("Math"),
     [](Config& c) {
         // Only the lower-case keywords take effect. "F32" and "Math" are rejected, so the f64 and
         // simple read just before them stay.
         c.precision = EDataType::f64;
         c.problem = MathType::simple;
     }},
    // unsigned numbers: a leading digit run, bounds inclusive
    {"DigitRunEndsTheNumber",
     {"--task", "fit", "--numThreads", "4x", "--timeLimit", "007"},
     true,
     "",
     [](Config& c) {
         // "4x" gives 4 because reading stops at the first non-digit and drops the rest silently.
         // "007" gives 7 because leading zeros are allowed.
         c.numThreads = 4;
         c.timeLimit = 7;
     }},
    {"UnsignedBounds",
     {"--task", "fit", "--timeLimit", "86400000", "--numThreads", "1", "--randomState", "0"},
     true,
     "",
     [](Config& c) {
         // 86'400'000 milliseconds is one day, and this inclusive upper bound is accepted. The
         // seed 0 equals the default, so no field changes for it.
         c.timeLimit = 86'400'000;
         c.numThreads = 1;
     }},
    {"UnsignedRejected",
     {"--task",        "fit",
      "--numThreads",  "0",
      "--numThreads",  "257",
      "--numThreads",  "-1",
      "--numThreads",  "+4",
      "--timeLimit",   "86400001",
      "--timeLimit",   "",
      "--timeLimit",   " 5",
      "--randomState", "18446744073709551616",
      "--randomState", "99999999999999999999999"},
     true,
     Invalid("--numThreads", "0") + Unknown("0") + Invalid("--numThreads", "257") + Unknown("257") +
         Invalid("--numThreads", "-1") + Unknown("-1") + Invalid("--numThreads", "+4") +
         Unknown("+4") + Invalid("--timeLimit", "86400001") + Unknown("86400001") +
         Invalid("--timeLimit", "") + Unknown("") + Invalid("--timeLimit", " 5") + Unknown(" 5") +
         Invalid("--randomState", "18446744073709551616") + Unknown("18446744073709551616") +
         Invalid("--randomState", "99999999999999999999999") + Unknown("99999999999999999999999"),
     [](Config&) {}},
    // real numbers
    {"StoppingCriteriaZero",
     {"--task", "fit", "--stoppingCriteria", "0"},
     true,
     "",
     [](Config&) {}},
    {"StoppingCriteriaIgnoresRest",
     {"--task", "fit", "--stoppingCriteria", "0.5abc"},
     true,
     "",
     [](Config& c) { c.stoppingCriteria = 0.5; }},
    {"StoppingCriteriaRejected",
     {"--task", "fit", "--stoppingCriteria", "0.25", "--stoppingCriteria", "1.0000001",
      "--stoppingCriteria", "nan", "--stoppingCriteria", "inf", "--stoppingCriteria", "+0.5",
      "--stoppingCriteria", "-0.1", "--stoppingCriteria", "1e-999"},
     true,
     Invalid("--stoppingCriteria", "1.0000001") + Unknown("1.0000001") +
         Invalid("--stoppingCriteria", "nan") + Unknown("nan") +
         Invalid("--stoppingCriteria", "inf") + Unknown("inf") +
         Invalid("--stoppingCriteria", "+0.5") + Unknown("+0.5") +
         Invalid("--stoppingCriteria", "-0.1") + Unknown("-0.1") +
         Invalid("--stoppingCriteria", "1e-999") + Unknown("1e-999"),
     [](Config& c) { c.stoppingCriteria = 0.25; }},
    // a rejected value or a name without value goes on to the later steps only
    {"RejectedValueTakenByLaterStep",
     {"--timeLimit", "--numThreads", "4", "--task", "fit"},
     true,
     Invalid("--timeLimit", "--numThreads"),
     [](Config& c) { c.numThreads = 4; }},
    {"RejectedValueNotOfferedToEarlierSteps",
     {"--numThreads", "--timeLimit", "100"},
     false,
     Invalid("--numThreads", "--timeLimit") + Unknown("--timeLimit") + Unknown("100"),
     [](Config&) {}},
    {"RejectedValueNeverReachesTask",
     {"--numThreads", "--task", "fit"},
     false,
     Invalid("--numThreads", "--task") + Unknown("--task") + Unknown("fit"),
     [](Config&) {}},
    {"RejectedKeywordTakenByTextStep",
     {"--task", "--x", "in.txt"},
     false,
     Invalid("--task", "--x"),
     [](Config& c) { c.x = "in.txt"; }},
    {"MissingValueOfLastOption",
     {"--task", "fit", "--timeLimit", "--modelFile"},
     true,
     Invalid("--timeLimit", "--modelFile") + Missing("--modelFile") + Unknown("--modelFile"),
     [](Config&) {}},
    // text options take whatever follows them
    {"EmptyText", {"--task", "fit", "--x", ""}, true, "", [](Config&) {}},
    {"TextTakesAnOptionName",
     {"--task", "fit", "--x", "--y", "out.txt"},
     true,
     Unknown("out.txt"),
     [](Config& c) { c.x = "--y"; }},
    {"TextMissing",
     {"--task", "fit", "--programFile"},
     true,
     Missing("--programFile") + Unknown("--programFile"),
     [](Config&) {}},
};

// All rows share one test. Each row gets a fresh Console, and the result must be silent on
// standard output with no informational text printed. The expected config starts from a
// default-constructed one and is edited by the row's function.
TEST(CommandLine, ParsesTheTableOfCases) {
    for (ParseCase const& c : parseCases) {
        SCOPED_TRACE(c.name);
        Console console;
        ParseResult const result = Parse(c.args, console);
        EXPECT_EQ(result.valid, c.valid);
        EXPECT_FALSE(result.infoPrinted);
        EXPECT_EQ(console.err, c.err);
        EXPECT_EQ(console.out, "");
        Config expected;
        c.expect(expected);
        ExpectSameConfig(result.config, expected);
    }
}

// Counts of zero, a negative count, a null vector, a vector holding only the program name, and a
// count of 3 over that same short vector must all act as an empty command line. The result is
// invalid and silent, with the default config. The last row means the parser is expected not to
// read past the null entry even when argc claims more arguments.
TEST(CommandLine, AbsentArgumentVectorIsAnEmptyCommandLine) {
    char* onlyNull[] = {nullptr};
    std::string program = "pexil";
    // argv elements are char*, so the program name comes from a writable string buffer rather than
    // a string literal.
    char* nameOnly[] = {program.data(), nullptr};
    struct {
        int argc;
        char** argv;
    } const cases[] = {{0, onlyNull}, {0, nullptr}, {-1, nullptr}, {1, nameOnly}, {3, nameOnly}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.argc);
        ParseResult result;
        // Capture records what the call writes, so the test can require that nothing is printed at
        // all.
        Console const console = Capture([&] { result = pexil::ParseCommandLine(c.argc, c.argv); });
        EXPECT_FALSE(result.valid);
        EXPECT_FALSE(result.infoPrinted);
        EXPECT_EQ(console.out + console.err, "");
        ExpectSameConfig(result.config, Config());
    }
}

// The help text as documented: indent and text of each of its 47 lines.
std::string ExpectedHelp() {
    // Each pair holds the indent width and the text, so leading spaces are counted explicitly.
    // Trailing spaces inside the texts are part of the expected output and must match exactly.
    std::pair<int, std::string> const lines[] = {
        {0, ""},
        {0, "pexil parameters:"},
        {0, ""},
        {0, "--task (fit|predict)"},
        {2, "Mandatory. Task type."},
        {2, "predict"},
        {4, "--x (path) "},
        {6, "Mandatory. Features csv file. The file must exist and contain valid data."},
        {4, "--y (path)"},
        {6, "Mandatory. Target csv file. If the file exists, it will be overwritten."},
        {4, "--modelFile or --programFile (path)"},
        {6, "Mandatory. File must exist and contain a valid model or program."},
        {2, "fit"},
        {4, "--x (path) "},
        {6, "Mandatory. Features csv file. The file must exist and contain valid data."},
        {4, "--y (path) "},
        {6, "Mandatory. Target csv file. The file must exist and contain valid data."},
        {4, "--modelFile or --programFile (path)"},
        {6, "Mandatory. If a model file exists, PEXIL continues the fitting task from"},
        {6, "the stored model."},
        {4, "--timeLimit (unsigned number)"},
        {6, "Timeout in milliseconds, 5000 by default."},
        {0, ""},
        {4, "*If a model file exists, the following parameters are ignored"},
        {0, ""},
        {4, "--problem (math|simple|fuzzy, default math)"},
        {6, "math: All defined math symbols "},
        {12, "[simple + [sqrt, exp, log, asin, acos, sin, cos, tanh, pow]]"},
        {6, "simple: Restricted math to [add, mul, sq2, sub, div]"},
        {6, "fuzzy: Dyadic Operators based on a Hyperbolic Paraboloid "},
        {13, "[and, or, xor, impl, nand, nor, nxor, nimpl]"},
        {4, "--precision (f32|f64, default f32) "},
        {6, "Internal floating point representation 32 or 64 bit. Default f32."},
        {4, "--numThreads (unsigned number)"},
        {6, "Number of used threads, default 8."},
        {4, "--stoppingCriteria (real number) "},
        {6, "R2 error when search stop before time limit, default zero."},
        {4, "--randomState (64bit unsigned integer number)"},
        {6, "Random generator seed. If zero(default) then random generator will be "},
        {6, "initialized by system time."},
        {6, ""},
        {0, "--help "},
        {2, "Print help."},
        {0, "--version "},
        {2, "Print pexil version."},
        {0, "--logo"},
        {2, "Print pexil logo."},
    };
    // Pinning the count makes a dropped or added table line fail here, rather than only as a long
    // text mismatch.
    EXPECT_EQ(std::size(lines), 47u);
    std::string text;
    for (auto const& [indent, line] : lines) {
        // For example, {2, "fit"} becomes "  fit\n".
        text += std::string(static_cast<std::size_t>(indent), ' ') + line + '\n';
    }
    return text;
}

// Splits a text into its lines, each without its line feed; the text ends with one.
std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass takes the bytes from start up to the next line feed, then moves start past it. For
    // example, "a\nb\n" gives {"a", "b"}, and start ends at 4, which equals the size. Bytes after
    // the last line feed are dropped and fail the check below.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
    return lines;
}

// Counts the leading spaces. A line made only of spaces counts as fully indented, so "" gives 0
// and "   " gives 3.
std::size_t Indent(std::string const& line) {
    return line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                            : line.find_first_not_of(' ');
}

// --help, --version and --logo as the first argument print to standard output, succeed and mark
// infoPrinted. They ignore everything after them, even an unknown option or a rejected value.
// Compare HelpNotFirst, where a later --help is just an unknown parameter.
TEST(CommandLine, InformationalOutputsAsFirstArgument) {
    std::string const help = ExpectedHelp();
    // Pinning the total size makes a change in the help table show here before the text
    // comparisons below.
    ASSERT_EQ(help.size(), 1746u);

    struct {
        std::vector<std::string> args;
        std::string out;  // empty: the logo, checked below
    } const cases[] = {
        {{"--help"}, help},
        {{"--help", "--task", "fit"}, help},
        {{"--version"}, "pexil version 1.0.0\n"},
        {{"--version", "--task", "predict", "--bogus"}, "pexil version 1.0.0\n"},
        {{"--logo"}, ""},
        {{"--logo", "--numThreads", "0"}, ""},
    };
    // The test does not spell out the logo. The first --logo output is kept, and every later
    // --logo case must match it byte for byte.
    std::string logo;
    for (auto const& c : cases) {
        // Names the case by its first argument, with "..." when more arguments follow.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " ..." : c.args[0]);
        Console console;
        ParseResult const result = Parse(c.args, console);
        EXPECT_TRUE(result.valid);
        EXPECT_TRUE(result.infoPrinted);
        EXPECT_EQ(console.err, "");
        ExpectSameConfig(result.config, Config());
        if (!c.out.empty()) {
            EXPECT_EQ(console.out, c.out);
        } else if (logo.empty()) {
            logo = console.out;
        } else {
            EXPECT_EQ(console.out, logo);
        }
    }

    // Called directly, PrintVersion must write the same line that --version produces.
    Console const version = Capture([] { pexil::PrintVersion(); });
    EXPECT_EQ(version.out, "pexil version 1.0.0\n");
}

// The logo has 17 lines: a blank line, six banner rows, a blank line, seven drawing rows, a blank
// line and the motto. The indices 0, 7 and 15 below are those blank lines.
TEST(CommandLine, LogoLayout) {
    Console console;
    Parse({"--logo"}, console);
    std::vector<std::string> const lines = Lines(console.out);
    ASSERT_EQ(lines.size(), 17u);
    for (std::size_t i : {0, 7, 15}) {
        EXPECT_EQ(lines[i], "") << "line " << i + 1;
    }

    // Banner: full blocks and double-line shadows, the last row shadows only.
    std::string const block = "\u2588";
    // Every glyph except the space is a multi-byte UTF-8 sequence. Each row is scanned one whole
    // glyph at a time, so any byte that does not start one of these glyphs fails the row.
    std::vector<std::string> const glyphs = {block,    "\u2550", "\u2551", "\u2554",
                                             "\u2557", "\u255A", "\u255D", " "};
    for (std::size_t i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i + 1);
        std::string const& row = lines[i];
        ASSERT_EQ(Indent(row), 2u);
        // No row may end in a space.
        EXPECT_NE(row.back(), ' ');
        bool hasBlock = false;
        for (std::size_t pos = 2; pos < row.size();) {
            bool matched = false;
            for (std::string const& glyph : glyphs) {
                // compare reads at most the bytes left in the row, so a glyph cut short at the
                // row's end does not match.
                if (row.compare(pos, glyph.size(), glyph) == 0) {
                    hasBlock = hasBlock || glyph == block;
                    pos += glyph.size();
                    matched = true;
                    break;
                }
            }
            ASSERT_TRUE(matched) << "unexpected character at byte " << pos;
        }
        // Rows at indices 1 to 5 must contain at least one full block, and index 6 none; that last
        // row is the shadow-only row.
        EXPECT_EQ(hasBlock, i != 6);
    }

    // Drawing: printable ASCII with its indents; then the motto.
    std::size_t const indents[] = {12, 8, 8, 8, 12, 12, 12};
    for (std::size_t i = 0; i < 7; ++i) {
        std::string const& row = lines[8 + i];
        SCOPED_TRACE(9 + i);
        EXPECT_EQ(Indent(row), indents[i]);
        EXPECT_NE(row.back(), ' ');
        for (char c : row) {
            // Bytes must lie from space (0x20) to tilde (0x7E). Where char is signed, a byte of a
            // multi-byte sequence is negative and fails the lower bound.
            EXPECT_TRUE(c >= 0x20 && c < 0x7F);
        }
    }
    EXPECT_EQ(Indent(lines[16]), 7u);
    EXPECT_GT(lines[16].size(), 7u);
}

}  // namespace
