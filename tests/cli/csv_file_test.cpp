// Table reader: header detection, separators, the end of reading and bad lines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "CsvFile.h"
#include "cli_test_support.h"

namespace {

using pexil::test::Capture;
using Rows = std::vector<std::vector<double>>;
using Names = std::vector<std::string>;

// Expected values for tokens that parse as infinity or NaN.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The single error line the reader prints for a bad first line or a bad data line.
const std::string readError = "error: read csv error\n";

// The fixture supplies the temporary directory used through WriteFile and mDir below.
class TableReader : public pexil::test::TempDirTest {};

// Values compare bit for bit, except that any NaN matches any NaN of the same sign.
bool SameValue(double a, double b) {
    // NaN payloads may differ between parsing paths, so only the sign is compared. The bit
    // comparison otherwise tells -0.0 from 0.0.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    }
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Sizes are asserted before values, so the element loops never index out of range.
void ExpectRows(Rows const& actual, Rows const& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(actual[r].size(), expected[r].size()) << "row " << r;
        for (std::size_t c = 0; c < expected[r].size(); ++c) {
            EXPECT_TRUE(SameValue(actual[r][c], expected[r][c]))
                << "row " << r << " column " << c << ": " << actual[r][c];
        }
    }
}

// The first line is a header unless its first token reads as a number. So "a 1 b" is a header,
// while "1st", "Infant" and "nancy" read as 1, inf and nan, and their line becomes data. Without a
// header, each column gets an empty name. An empty file gives no names and one empty row. An empty
// line ends reading silently. Any other bad line ends it with the error, keeping the rows before
// it.
TEST_F(TableReader, ReadsTheTableOfFiles) {
    struct {
        std::string name;
        std::string content;
        Names header;
        Rows rows;
        std::string err;
    } const cases[] = {
        {"Header", "x1 x2 x3\n1 2 3\n4 5 6\n", {"x1", "x2", "x3"}, {{1, 2, 3}, {4, 5, 6}}, ""},
        {"NoHeader", "1 2 3\n4 5 6\n", {"", "", ""}, {{1, 2, 3}, {4, 5, 6}}, ""},
        {"NamesThatStartWithNumbers", "1st 2nd\n3 4\n", {"", ""}, {{1, 2}, {3, 4}}, ""},
        {"NamesThatStartWithWords",
         "Infant nancy NaN_x\n1 2 3\n",
         {"", "", ""},
         {{inf, nan, nan}, {1, 2, 3}},
         ""},
        {"PartlyNumericHeader", "a 1 b\n1 2 3\n", {"a", "1", "b"}, {{1, 2, 3}}, ""},
        {"HeaderOnly", "a b\n", {"a", "b"}, {}, ""},
        {"CommasBelongToTokens", "a,b,c\n1,2,3\n4,5,6\n", {"a,b,c"}, {{1}, {4}}, ""},
        {"EmptyFile", "", {}, {{}}, ""},
        {"LoneLineFeed", "\n", {}, {{}}, ""},
        {"EmptyFirstLine", "\n1 2\n3 4\n", {}, {{}}, readError},
        {"BlankFirstLine", " \t\n1\n", {}, {{}}, readError},
        {"NoFinalLineFeed", "a b\n1 2\n3 4", {"a", "b"}, {{1, 2}, {3, 4}}, ""},
        {"EverySeparator",
         " 1\t2\v3\f4\r \n5 6 7 8 \n",
         {"", "", "", ""},
         {{1, 2, 3, 4}, {5, 6, 7, 8}},
         ""},
        {"InfinitiesAndNaN",
         "a b c d e\ninf -inf nan NaN .5\n",
         {"a", "b", "c", "d", "e"},
         {{inf, -inf, nan, nan, 0.5}},
         ""},
        {"RestOfTokenIgnored", "1.5abc 0x1A 1e\n", {"", "", ""}, {{1.5, 0, 1}}, ""},
        // bad lines end reading and keep the rows before them
        {"TooFewValues", "a b\n1 2\n3\n4 5\n", {"a", "b"}, {{1, 2}}, readError},
        {"TooManyValues", "1 2\n3 4 5\n6 7\n", {"", ""}, {{1, 2}}, readError},
        {"WordToken", "a\n1\nabc\n2\n", {"a"}, {{1}}, readError},
        {"PlusSign", "a\n1\n+1\n2\n", {"a"}, {{1}}, readError},
        {"Overflow", "a\n1\n1e999\n", {"a"}, {{1}}, readError},
        {"Underflow", "a\n1\n1e-999\n", {"a"}, {{1}}, readError},
        {"BlankLineIsBad", "1\n   \n2\n", {""}, {{1}}, readError},
        {"EmptyLineEndsReading", "1\n\n2\nabc\n", {""}, {{1}}, ""},
        // CR LF files
        {"CrLf", "a b\r\n1 2\r\n3 4\r\n", {"a", "b"}, {{1, 2}, {3, 4}}, ""},
        {"CrLfEmptyLineIsBad", "1\r\n\r\n2\r\n", {""}, {{1}}, readError},
        // a UTF-8 byte order mark at the start is skipped, anywhere else it is a token's
        {"ByteOrderMarkBeforeData",
         "\xEF\xBB\xBF"
         "1 2\n3 4\n",
         {"", ""},
         {{1, 2}, {3, 4}},
         ""},
        {"ByteOrderMarkBeforeHeader",
         "\xEF\xBB\xBF"
         "a b\n1 2\n",
         {"a", "b"},
         {{1, 2}},
         ""},
        {"ByteOrderMarkOnly", "\xEF\xBB\xBF", {}, {{}}, ""},
        {"ByteOrderMarkInSecondLine",
         "1\n\xEF\xBB\xBF"
         "2\n",
         {""},
         {{1}},
         readError},
        {"ByteOrderMarkTwice",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "1\n2\n",
         {"\xEF\xBB\xBF"
          "1"},
         {{2}},
         ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, named after the case, in the fixture directory.
        std::string const path = WriteFile(c.name, c.content);
        // The table is built inside Capture because reading reports errors while it runs.
        auto const console = Capture([&] {
            CsvFile const table(path.c_str());
            EXPECT_EQ(table.mFileName, path);
            EXPECT_EQ(table.mHeader, c.header);
            ExpectRows(table.mRows, c.rows);
        });
        EXPECT_EQ(console.err, c.err);
        EXPECT_EQ(console.out, "");
    }
}

// A path that cannot be opened, and a null path, both give an empty table with no message at all.
// Only the null path leaves the file name empty.
TEST_F(TableReader, UnreadablePathGivesAnEmptyTable) {
    std::string const missing = mDir.File("missing");
    auto const console = Capture([&] {
        CsvFile const table(missing.c_str());
        EXPECT_EQ(table.mFileName, missing);
        EXPECT_TRUE(table.mHeader.empty());
        EXPECT_TRUE(table.mRows.empty());

        CsvFile const none(nullptr);
        EXPECT_TRUE(none.mFileName.empty());
        EXPECT_TRUE(none.mRows.empty());
    });
    EXPECT_EQ(console.out + console.err, "");
}

// ParseLine overwrites the caller's vectors rather than appending, so the stale "old" and 9
// entries are gone after the first call. A line with a non-number returns false yet still leaves
// its tokens. A line of only whitespace returns true with both vectors empty, so the rule that a
// blank line is bad, seen in BlankLineIsBad, is applied outside ParseLine.
TEST(TableLine, SplitAndParseReuseTheCallersVectors) {
    CsvFile const reader(nullptr);
    std::vector<std::string> tokens = {"old", "old", "old", "old"};
    std::vector<double> values = {9, 9, 9, 9, 9};

    EXPECT_TRUE(reader.ParseLine("\t-1.5  2e3\r", values, tokens));
    EXPECT_EQ(tokens, (Names{"-1.5", "2e3"}));
    EXPECT_EQ(values, (std::vector<double>{-1.5, 2000}));

    EXPECT_FALSE(reader.ParseLine("1 x 3", values, tokens));
    EXPECT_EQ(tokens, (Names{"1", "x", "3"}));

    EXPECT_TRUE(reader.ParseLine(" \v\f ", values, tokens));
    EXPECT_TRUE(tokens.empty());
    EXPECT_TRUE(values.empty());

    // Building the string with an explicit length of 5 keeps the embedded NUL. Splitting treats it
    // as an ordinary byte inside the first token.
    reader.SplitString(std::string("a\0b c", 5), tokens);
    EXPECT_EQ(tokens, (Names{std::string("a\0b", 3), "c"}));
}

}  // namespace
