// Random argument vectors and random table files: nothing crashes and the results stay sound.
// Meant to run under the sanitizer build as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CsvFile.h"
#include "cli_test_support.h"
#include "cmd.h"
#include "config.h"

namespace {

using pexil::TaskType;
using pexil::test::Capture;
using pexil::test::Console;

// Returns between 0 and maxLength bytes, inclusive, each of any value including NUL.
std::string RandomBytes(std::mt19937_64& random, std::size_t maxLength) {
    std::string text(random() % (maxLength + 1), '\0');
    for (char& c : text) {
        c = static_cast<char>(random() % 256);
    }
    return text;
}

// items must not be empty, since the index is taken modulo its size.
template <typename T>
T const& Pick(std::mt19937_64& random, std::vector<T> const& items) {
    return items[random() % items.size()];
}

// Parses up to 8 arguments per round, mostly drawn from known options, values and edge numbers;
// about 1 in 8 is random bytes instead.
TEST(RandomInput, ArgumentVectors) {
    std::vector<std::string> const words = {"--task",
                                            "--precision",
                                            "--problem",
                                            "--timeLimit",
                                            "--numThreads",
                                            "--stoppingCriteria",
                                            "--randomState",
                                            "--x",
                                            "--y",
                                            "--modelFile",
                                            "--programFile",
                                            "--help",
                                            "--version",
                                            "--logo",
                                            "fit",
                                            "predict",
                                            "f32",
                                            "f64",
                                            "simple",
                                            "math",
                                            "fuzzy",
                                            "",
                                            "0",
                                            "1",
                                            "8",
                                            "256",
                                            "257",
                                            "86400000",
                                            "86400001",
                                            "007",
                                            "4x",
                                            "-1",
                                            "+4",
                                            "0.5",
                                            "1.0000001",
                                            "nan",
                                            "inf",
                                            "-0",
                                            "1e-999",
                                            "18446744073709551615",
                                            "18446744073709551616",
                                            "99999999999999999999999999",
                                            "--",
                                            "-",
                                            " "};
    // A fixed seed makes each round's argument vector the same on every run.
    std::mt19937_64 random(20240601);
    for (int round = 0; round < 3000; ++round) {
        // Between 0 and 8 arguments per round.
        std::vector<std::string> args(random() % 9);
        for (std::string& arg : args) {
            arg = random() % 8 == 0 ? RandomBytes(random, 12) : Pick(random, words);
        }
        Console console;
        pexil::ParseResult result = pexil::test::Parse(args, console);
        pexil::Config& config = result.config;
        // Help, version or logo output ends the parse as valid, and the remaining checks do not
        // apply to it.
        if (result.infoPrinted) {
            EXPECT_TRUE(result.valid);
            continue;
        }
        SCOPED_TRACE(round);
        EXPECT_EQ(console.out, "");
        // Any error output starts with "error: " and ends with a newline.
        EXPECT_TRUE(console.err.empty() || console.err.rfind("error: ", 0) == 0);
        EXPECT_TRUE(console.err.empty() || console.err.back() == '\n');
        // The ranges that the run relies on.
        EXPECT_TRUE(config.task == TaskType::fit || config.task == TaskType::predict);
        // Whatever the arguments, parsing keeps these fields in range, even when it reports an
        // error.
        EXPECT_LE(config.timeLimit, 86'400'000u);
        EXPECT_TRUE(config.numThreads >= 1 && config.numThreads <= 256);
        EXPECT_TRUE(config.stoppingCriteria >= 0.0 && config.stoppingCriteria <= 1.0);
        if (!result.valid) {
            continue;
        }
        bool ok = false;
        // CheckConfig may print, so its output is captured and the console stays clean.
        Capture([&] { ok = pexil::CheckConfig(config); });
        if (ok) {
            // After a passed check, fit runs get one task config per thread and predict runs get
            // none.
            pexil::CreateThreadsParameters(config);
            EXPECT_EQ(config.fitTaskConfigs.size(),
                      config.task == TaskType::fit ? config.numThreads : 0u);
        }
    }
}

// Gives each test a temporary directory, in which WriteFile creates the table files.
class RandomTables : public pexil::test::TempDirTest {};

TEST_F(RandomTables, EveryRowHasTheColumnCount) {
    // Line breaks appear several times in the pieces so that tables often have many rows; NUL and
    // the whitespace characters test how tokens are split.
    std::vector<std::string> const pieces = {
        "0",     "1",   "-2.5", ".5",   "1e3",    "1e-999",
        "1e999", "inf", "-INF", "nan",  "NaN(1)", "x",
        "abc",   "+1",  "1,2",  "-",    ".",      "e",
        " ",     "  ",  "\t",   "\v",   "\f",     "\r",
        "\n",    "\n",  "\n",   "\r\n", "\n\n",   std::string(1, '\0')};
    std::mt19937_64 random(977);
    // Each round joins up to 39 pieces, with about 1 in 16 replaced by up to 6 random bytes.
    for (int round = 0; round < 1500; ++round) {
        std::string content;
        std::size_t const count = random() % 40;
        for (std::size_t i = 0; i < count; ++i) {
            content += random() % 16 == 0 ? RandomBytes(random, 6) : Pick(random, pieces);
        }
        SCOPED_TRACE(round);
        std::string const path = WriteFile("table", content);
        // The table is read inside Capture so that its error output can be checked after the read.
        Console const console = Capture([&] {
            CsvFile const table(path.c_str());
            for (std::vector<double> const& row : table.mRows) {
                // Every row that is kept has the same width as the header.
                EXPECT_EQ(row.size(), table.mHeader.size());
            }
        });
        // A table that cannot be read reports only this single error line.
        EXPECT_TRUE(console.err.empty() || console.err == "error: read csv error\n");
        EXPECT_EQ(console.out, "");
    }
}

}  // namespace
