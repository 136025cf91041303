// Tests of the instruction tables built from the four instruction sets.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "symbolic_regression/computer/code_mapping.h"
#include "symbolic_regression/computer/instruction_sets.h"

namespace {

using namespace SymbolicRegression::Computer;
using CodeGen::InstructionInfo;

// One expected table entry; its id is its position in the list.
struct Row {
    unsigned arity;
    std::string name;
    std::string definition;
};

// The size is asserted first so the loop never indexes past `table`. Each id must equal its
// position, so the table keeps the set's order.
void ExpectTable(std::vector<InstructionInfo> const& table, std::vector<Row> const& rows) {
    ASSERT_EQ(table.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(table[i].id, i);
        EXPECT_EQ(table[i].arity, rows[i].arity);
        EXPECT_EQ(table[i].name, rows[i].name);
        EXPECT_EQ(table[i].definition, rows[i].definition);
    }
}

// Definitions are compared as exact strings, so spacing such as "a *b" must match the table's text
// character for character.
std::vector<Row> const simpleRows = {
    {2, "add", "a + b"}, {2, "mul", "a *b"},  {1, "sq2", "a *a"},
    {2, "sub", "a - b"}, {2, "div", "a / b"}, {1, "nop", "a"},
};

TEST(InstructionTable, SimpleSet) {
    ExpectTable(CodeGen::MakeInstructionTable<SimpleSet>(), simpleRows);
}

TEST(InstructionTable, MathSetExtendsSimpleSet) {
    // MathSet keeps SimpleSet's six rows at the same ids (0-5) and appends nine, giving 15 rows,
    // with pow last at id 14.
    std::vector<Row> rows = simpleRows;
    rows.insert(rows.end(), {{1, "sqrt", "std::sqrt(a)"},
                             {1, "exp", "std::exp(a)"},
                             {1, "log", "std::log(a)"},
                             {1, "asin", "std::asin(a)"},
                             {1, "acos", "std::acos(a)"},
                             {1, "sin", "std::sin(a)"},
                             {1, "cos", "std::cos(a)"},
                             {1, "tanh", "std::tanh(a)"},
                             {2, "pow", "std::pow(a, b)"}});
    ExpectTable(CodeGen::MakeInstructionTable<MathSet>(), rows);
}

TEST(InstructionTable, FuzzySet) {
    // The float set writes its literals as 1.0f and 2.0f. FuzzyDoubleSet below uses 1.0 and 2.0
    // and adds the _d suffix to each name.
    ExpectTable(CodeGen::MakeInstructionTable<FuzzySet>(),
                {{2, "f_and", "a *b"},
                 {2, "f_or", "a + b - a * b"},
                 {2, "f_xor", "a + b - 2.0f * a * b"},
                 {2, "f_impl", "1.0f - a + a * b"},
                 {2, "f_nand", "1.0f - a * b"},
                 {2, "f_nor", "1.0f - a - b + a * b"},
                 {2, "f_nxor", "1.0f - a - b + 2.0f * a * b"},
                 {2, "f_nimpl", "a *(1.0f - b)"}});
}

TEST(InstructionTable, FuzzyDoubleSet) {
    ExpectTable(CodeGen::MakeInstructionTable<FuzzyDoubleSet>(),
                {{2, "f_and_d", "a *b"},
                 {2, "f_or_d", "a + b - a * b"},
                 {2, "f_xor_d", "a + b - 2.0 * a * b"},
                 {2, "f_impl_d", "1.0 - a + a * b"},
                 {2, "f_nand_d", "1.0 - a * b"},
                 {2, "f_nor_d", "1.0 - a - b + a * b"},
                 {2, "f_nxor_d", "1.0 - a - b + 2.0 * a * b"},
                 {2, "f_nimpl_d", "a *(1.0 - b)"}});
}

// The solver's way: a table of new rows, then every row filled from position 0.
// Filling from a later position leaves the rows before it new.
TEST(InstructionTable, CodeMappingFillsFromStartPosition) {
    // One row per element of FuzzySet, eight in all. Rows not yet filled read as "invalid" with
    // arity 0.
    std::vector<InstructionInfo> table(std::tuple_size_v<FuzzySet>);
    // Get<5> fills only rows 5 to 7, and each filled row's id matches its position.
    CodeGen::CodeMapping<FuzzySet>::Get<5>(FuzzySet{}, table);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(table[i].name, "invalid");
        EXPECT_EQ(table[i].arity, 0u);
    }
    EXPECT_EQ(table[5].id, 5u);
    EXPECT_EQ(table[7].name, "f_nimpl");
    // Filling from position 0 then completes the table.
    CodeGen::CodeMapping<FuzzySet>::Get<0>(FuzzySet{}, table);
    EXPECT_EQ(table[0].name, "f_and");
}

}  // namespace
