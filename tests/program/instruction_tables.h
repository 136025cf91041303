// Hand-built instruction tables for the program tests: names and arities only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "symbolic_regression/computer/instruction_info.h"

namespace ProgramTests {

using Table = std::vector<SymbolicRegression::Computer::CodeGen::InstructionInfo>;

// Builds a table from (name, arity) rows, and each entry's id is its position in rows. So the
// order of the rows fixes the opcodes: a list of three rows gives ids 0, 1 and 2.
inline Table MakeTable(std::vector<std::pair<std::string, uint32_t>> const& rows) {
    Table table(rows.size());
    for (uint32_t i = 0; i < rows.size(); ++i) {
        table[i].id = i;
        table[i].name = rows[i].first;
        table[i].arity = rows[i].second;
    }
    return table;
}

/// The 15 rows of the math set, in id order.
inline Table const& MathTable() {
    // Built once, on the first call, and reused after that. "add" gets opcode 0 and "pow" gets
    // opcode 14, so reordering these rows changes every opcode the tests get through Op.
    static Table const table = MakeTable({{"add", 2},
                                          {"mul", 2},
                                          {"sq2", 1},
                                          {"sub", 2},
                                          {"div", 2},
                                          {"nop", 1},
                                          {"sqrt", 1},
                                          {"exp", 1},
                                          {"log", 1},
                                          {"asin", 1},
                                          {"acos", 1},
                                          {"sin", 1},
                                          {"cos", 1},
                                          {"tanh", 1},
                                          {"pow", 2}});
    return table;
}

/// The 8 rows of the double-precision fuzzy set.
inline Table const& FuzzyDoubleTable() {
    // Every row here has arity 2, and the ids run from 0 to 7 in the order listed, separately from
    // the math table's ids.
    static Table const table = MakeTable({{"f_and_d", 2},
                                          {"f_or_d", 2},
                                          {"f_xor_d", 2},
                                          {"f_impl_d", 2},
                                          {"f_nand_d", 2},
                                          {"f_nor_d", 2},
                                          {"f_nxor_d", 2},
                                          {"f_nimpl_d", 2}});
    return table;
}

/// Opcode of `name` in the math table.
inline uint32_t Op(std::string const& name) {
    Table const& table = MathTable();
    // A linear search by name over the math table only, so a fuzzy-set name is never found here.
    for (uint32_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) {
            return i;
        }
    }
    // An unknown name gives the table size (15), which is one past the last valid opcode.
    return static_cast<uint32_t>(table.size());
}

}  // namespace ProgramTests
