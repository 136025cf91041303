// Infix formula text of a program, as printed for the best program of a fit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/instruction.h"
#include "symbolic_regression/computer/instruction_info.h"
#include "symbolic_regression/utils/number_format.h"

namespace SymbolicRegression::Computer {

/// The formula of the instructions marked in `mask` (bit k for instruction k),
/// over inputs x1, x2, ... and the constants' values; the text of the last
/// instruction. Unmarked instructions get no text, so `mask` must cover every
/// instruction that the marked ones read.
template <typename T>
inline std::string FormulaText(uint64_t mask, std::vector<T> const& constants,
                               std::vector<Instruction> const& instructions,
                               CodeSettings const& settings,
                               std::vector<CodeGen::InstructionInfo> const& table) {
    uint32_t const inputs = settings.inputCount;
    uint32_t const firstResult = settings.inputCount + settings.constCount;
    std::vector<std::string> texts(instructions.size());

    auto appendOperand = [&](std::string& out, uint32_t r) {
        if (r < inputs) {
            out += 'x';
            out += std::to_string(static_cast<uint64_t>(r) + 1);
        } else if (r < firstResult) {
            out += '(';
            out += Utils::to_string_with_precision(constants[r - inputs], 20);
            out += ')';
        } else {
            out += texts[r - firstResult];
        }
    };

    for (std::size_t k = 0; k < instructions.size(); ++k) {
        if (((mask >> (k % 64)) & 1) == 0) {
            continue;
        }
        Instruction const& instruction = instructions[k];
        CodeGen::InstructionInfo const& info = table[instruction.opcode];
        std::string const& name = info.name;

        // The four arithmetic operators print infix; every other name prints
        // as a call, except sq2 and nop, which print bare parentheses.
        char separator = ',';
        bool call = true;
        if (name == "add" || name == "mul" || name == "div" || name == "sub") {
            separator = name == "add" ? '+' : name == "mul" ? '*' : name == "div" ? '/' : '-';
            call = false;
        } else if (name == "sq2" || name == "nop") {
            call = false;
        }

        std::string& text = texts[k];
        if (call) {
            text += name;
        }
        text += '(';
        appendOperand(text, instruction.a);
        if (info.arity >= 2) {
            text += separator;
            appendOperand(text, instruction.b);
        }
        if (name == "sq2") {
            text += "**2";
        }
        text += ')';
    }
    return instructions.empty() ? std::string() : texts.back();
}

}  // namespace SymbolicRegression::Computer
