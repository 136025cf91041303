// Command line: the option chain, its value readers and messages, and the informational texts.
#include "cmd.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "number_syntax.h"

namespace pexil {

// Keys are the exact option values; ReadKeyword looks a value up here and rejects any other
// spelling or case.
const std::unordered_map<std::string, TaskType> taskParams = {
    {"fit", TaskType::fit},
    {"predict", TaskType::predict},
};

const std::unordered_map<std::string, EDataType> precisionParams = {
    {"f32", EDataType::f32},
    {"f64", EDataType::f64},
};

const std::unordered_map<std::string, MathType> problemParams = {
    {"simple", MathType::simple},
    {"math", MathType::math},
    {"fuzzy", MathType::fuzzy},
};

namespace {

// The defaults this text names (5000 ms, 8 threads, math, f32, seed 0) are those of Config, so a
// change to one has to be made in the other too.
constexpr std::string_view helpText =
    "\n"
    "pexil parameters:\n"
    "\n"
    "--task (fit|predict)\n"
    "  Mandatory. Task type.\n"
    "  predict\n"
    "    --x (path) \n"
    "      Mandatory. Features csv file. The file must exist and contain valid data.\n"
    "    --y (path)\n"
    "      Mandatory. Target csv file. If the file exists, it will be overwritten.\n"
    "    --modelFile or --programFile (path)\n"
    "      Mandatory. File must exist and contain a valid model or program.\n"
    "  fit\n"
    "    --x (path) \n"
    "      Mandatory. Features csv file. The file must exist and contain valid data.\n"
    "    --y (path) \n"
    "      Mandatory. Target csv file. The file must exist and contain valid data.\n"
    "    --modelFile or --programFile (path)\n"
    "      Mandatory. If a model file exists, PEXIL continues the fitting task from\n"
    "      the stored model.\n"
    "    --timeLimit (unsigned number)\n"
    "      Timeout in milliseconds, 5000 by default.\n"
    "\n"
    "    *If a model file exists, the following parameters are ignored\n"
    "\n"
    "    --problem (math|simple|fuzzy, default math)\n"
    "      math: All defined math symbols \n"
    "            [simple + [sqrt, exp, log, asin, acos, sin, cos, tanh, pow]]\n"
    "      simple: Restricted math to [add, mul, sq2, sub, div]\n"
    "      fuzzy: Dyadic Operators based on a Hyperbolic Paraboloid \n"
    "             [and, or, xor, impl, nand, nor, nxor, nimpl]\n"
    "    --precision (f32|f64, default f32) \n"
    "      Internal floating point representation 32 or 64 bit. Default f32.\n"
    "    --numThreads (unsigned number)\n"
    "      Number of used threads, default 8.\n"
    "    --stoppingCriteria (real number) \n"
    "      R2 error when search stop before time limit, default zero.\n"
    "    --randomState (64bit unsigned integer number)\n"
    "      Random generator seed. If zero(default) then random generator will be \n"
    "      initialized by system time.\n"
    "      \n"
    "--help \n"
    "  Print help.\n"
    "--version \n"
    "  Print pexil version.\n"
    "--logo\n"
    "  Print pexil logo.\n";

constexpr std::string_view logoText =
    "\n"
    "  █████╗  ██████╗ ██╗  ██╗ ██╗ ██╗\n"
    "  ██╔═██╗ ██╔═══╝ ╚██╗██╔╝ ██║ ██║\n"
    "  █████╔╝ ████╗    ╚███╔╝  ██║ ██║\n"
    "  ██╔══╝  ██╔═╝    ██╔██╗  ██║ ██║\n"
    "  ██║     ██████╗ ██╔╝╚██╗ ██║ ██████╗\n"
    "  ╚═╝     ╚═════╝ ╚═╝  ╚═╝ ╚═╝ ╚═════╝\n"
    "\n"
    "            ^        . / .\n"
    "        y   |      . /  .\n"
    "        =   |    . / .\n"
    "        f(x)|  . /  .\n"
    "            | ./  .\n"
    "            +/---------->\n"
    "            0           x\n"
    "\n"
    "       one small step uphill at a time, a formula from your data\n";

// Each message line goes out in one piece and is flushed at once.
void PrintErrorLine(std::string line) {
    line += '\n';
    // Appending the newline first sends the whole message in a single insertion, so lines from
    // different callers do not interleave mid-line.
    std::cerr << line << std::flush;
}

void PrintMissingValue(std::string const& name) {
    PrintErrorLine("error: missing " + name + " parameter value.");
}

void PrintInvalidValue(std::string const& name, std::string const& value) {
    PrintErrorLine("error: invalid " + name + " parameter value " + value);
}

// Walks the argument list; each reader either accepts a value or leaves the position where a
// later step of the same iteration goes on from: on the name when its value is missing, on
// the value when the value is rejected.
class OptionCursor {
public:
    // Keeps a reference, so the argument vector must outlive the cursor; Current is valid only
    // while AtEnd is false.
    explicit OptionCursor(std::vector<std::string> const& args) : mArgs(args) {}

    bool AtEnd() const { return mPos >= mArgs.size(); }
    std::string const& Current() const { return mArgs[mPos]; }
    void Advance() { ++mPos; }

    // Text reader: true with `value` set when the current argument is `name` and has a
    // following argument, which becomes the current one.
    bool ReadText(std::string const& name, std::string& value) {
        // A different name returns false without a message and leaves the position, so the next
        // reader in the chain tests the same argument.
        if (Current() != name) {
            return false;
        }
        // When the name is the last argument, the position stays on the name and no reader matches
        // it. For a trailing "--x" this gives two lines: "missing --x parameter value." and then
        // "invalid parameter --x".
        if (mPos + 1 == mArgs.size()) {
            PrintMissingValue(name);
            return false;
        }
        // On success the cursor rests on the value, and the loop's Advance then steps past it.
        ++mPos;
        value = mArgs[mPos];
        return true;
    }

    // A value that is not a key leaves the cursor on that value. For "--problem cubic", the
    // invalid-value line is printed, then "invalid parameter cubic". For "--problem --x data.txt",
    // the rejected "--x" is then read by the --x reader.
    template <typename E>
    bool ReadKeyword(std::string const& name, std::unordered_map<std::string, E> const& keys,
                     E& field) {
        std::string value;
        if (!ReadText(name, value)) {
            return false;
        }
        auto const found = keys.find(value);
        if (found == keys.end()) {
            PrintInvalidValue(name, value);
            return false;
        }
        field = found->second;
        return true;
    }

    // Both bounds are inclusive. "--numThreads 0" is rejected because of the low bound 1, while
    // "--timeLimit 12ms" is read as 12 because trailing text is ignored.
    bool ReadUnsigned(std::string const& name, uint64_t low, uint64_t high, uint64_t& field) {
        std::string value;
        if (!ReadText(name, value)) {
            return false;
        }
        uint64_t number = 0;
        if (!ParseDigitRun(value, number) || number < low || number > high) {
            PrintInvalidValue(name, value);
            return false;
        }
        field = number;
        return true;
    }

    // A value that ParseNumber cannot convert, or that is outside the inclusive range, prints one
    // invalid-value line and leaves field unchanged.
    bool ReadReal(std::string const& name, double low, double high, double& field) {
        std::string value;
        if (!ReadText(name, value)) {
            return false;
        }
        double number = 0.0;
        // Written so that NaN fails both bounds.
        if (!ParseNumber(value, number) || !(number >= low && number <= high)) {
            PrintInvalidValue(name, value);
            return false;
        }
        field = number;
        return true;
    }

private:
    // The run of decimal digits at the start of `text`; what follows it is ignored.
    static bool ParseDigitRun(std::string const& text, uint64_t& number) {
        // The first character must be a digit, so "+5", "-1", " 5" and an empty value are all
        // rejected.
        if (text.empty() || text[0] < '0' || text[0] > '9') {
            return false;
        }
        uint64_t result = 0;
        for (char const c : text) {
            if (c < '0' || c > '9') {
                break;
            }
            uint64_t const digit = static_cast<uint64_t>(c - '0');
            // This test holds result * 10 + digit within 64 bits. With result 1844674407370955161,
            // digit 5 passes, since (UINT64_MAX - 5) / 10 equals result, and gives UINT64_MAX;
            // digit 6 gives 1844674407370955160, which is below result, so the value is rejected.
            if (result > (UINT64_MAX - digit) / 10) {
                return false;
            }
            result = result * 10 + digit;
        }
        // number is written only on success, and the callers leave their field untouched
        // otherwise.
        number = result;
        return true;
    }

    std::vector<std::string> const& mArgs;
    std::size_t mPos = 0;
};

}  // namespace

void PrintVersion() {
    // PEXIL_VERSION must expand to a string literal, because it is joined to the text around it at
    // compile time.
    std::cout << "pexil version " PEXIL_VERSION "\n" << std::flush;
}

ParseResult ParseCommandLine(int argc, char** argv) {
    ParseResult result;

    // The program name is skipped; a missing vector or a null entry ends the list.
    std::vector<std::string> args;
    // Reading stops at the first null entry even when argc counts further.
    if (argv != nullptr) {
        for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
            args.emplace_back(argv[i]);
        }
    }
    // With no arguments nothing is printed and the result stays invalid.
    if (args.empty()) {
        return result;
    }

    // These options are informational only as the first argument. In "--task fit --help", no
    // reader accepts "--help", so it is reported as an invalid parameter.
    if (args[0] == "--version" || args[0] == "--help" || args[0] == "--logo") {
        if (args[0] == "--version") {
            PrintVersion();
        } else {
            std::string_view const text = args[0] == "--help" ? helpText : logoText;
            // write with an explicit size sends the whole view without needing a terminating null.
            std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        result.valid = true;
        result.infoPrinted = true;
        return result;
    }

    Config& config = result.config;
    bool taskAccepted = false;
    // The Advance at the end of each iteration steps past the name or value the cursor stopped on,
    // so each argument is offered to the readers once.
    for (OptionCursor cursor(args); !cursor.AtEnd(); cursor.Advance()) {
        // Each step looks at the argument where the steps before it left the cursor, so a
        // rejected value is offered to the later steps only.
        if (cursor.ReadKeyword("--task", taskParams, config.task)) {
            taskAccepted = true;
            continue;
        }
        // Evaluation stops at the first reader that accepts; the order of the rest matters only
        // for where a rejected value goes next.
        bool const accepted =
            cursor.ReadKeyword("--precision", precisionParams, config.precision) ||
            cursor.ReadKeyword("--problem", problemParams, config.problem) ||
            cursor.ReadUnsigned("--timeLimit", 0, 86'400'000, config.timeLimit) ||
            cursor.ReadUnsigned("--numThreads", 1, 256, config.numThreads) ||
            cursor.ReadReal("--stoppingCriteria", 0.0, 1.0, config.stoppingCriteria) ||
            cursor.ReadUnsigned("--randomState", 0, UINT64_MAX, config.randomState) ||
            cursor.ReadText("--x", config.x) || cursor.ReadText("--y", config.y) ||
            cursor.ReadText("--modelFile", config.modelFile) ||
            cursor.ReadText("--programFile", config.programFile);
        // An unmatched argument is reported, and the parse goes on with the next one.
        if (!accepted) {
            PrintErrorLine("error: invalid parameter " + cursor.Current());
        }
    }
    // Config starts with task fit, yet the result is valid only when an explicit --task value was
    // accepted.
    result.valid = taskAccepted;
    return result;
}

}  // namespace pexil
