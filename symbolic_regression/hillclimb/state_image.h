// Byte layout of a solver's state image: raw fields and program records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/expression_nodes.h"
#include "symbolic_regression/computer/instruction.h"
#include "symbolic_regression/computer/instruction_info.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"

namespace SymbolicRegression::HillClimb::Image {

// Fields are packed in host byte order with no alignment, so every access
// goes through memcpy.

/// Writes the bytes of `value` at the cursor and advances it.
template <typename V>
inline void Put(unsigned char*& cursor, V const& value) noexcept {
    static_assert(std::is_trivially_copyable_v<V>);
    std::memcpy(cursor, &value, sizeof(V));
    cursor += sizeof(V);
}

/// Reads fields from [position, end) and never past `end`: a read that does
/// not fit leaves the reader where it was and returns false.
class Reader {
public:
    Reader(unsigned char const* begin, unsigned char const* end) noexcept
        : mPosition(begin), mEnd(end) {}

    size_t Remaining() const noexcept { return static_cast<size_t>(mEnd - mPosition); }
    unsigned char const* Position() const noexcept { return mPosition; }

    template <typename V>
    bool Get(V& value) noexcept {
        static_assert(std::is_trivially_copyable_v<V>);
        if (Remaining() < sizeof(V)) {
            return false;
        }
        std::memcpy(&value, mPosition, sizeof(V));
        mPosition += sizeof(V);
        return true;
    }

private:
    unsigned char const* mPosition;
    unsigned char const* mEnd;
};

/// Bytes of one program record with these counts: the two counts, the constants, the
/// instructions, then r2, mse and complexity.
template <typename T>
constexpr size_t RecordSize(size_t constCount, size_t codeSize) noexcept {
    return 2 * sizeof(uint64_t) + constCount * sizeof(T) +
           codeSize * sizeof(Computer::Instruction) + 3 * sizeof(double);
}

/// Bytes of the record of one program.
template <typename T>
inline size_t RecordSize(EvaluatedCode<T> const& record) noexcept {
    return RecordSize<T>(record.code.mConstants.size(), record.code.mInstructions.size());
}

/// Bytes of a record of the shape `settings` gives every program.
template <typename T>
constexpr size_t RecordSize(CodeSettings const& settings) noexcept {
    return RecordSize<T>(settings.constCount, settings.codeSize);
}

/// Bytes of a state image around its records: the settings and the population count.
inline constexpr size_t imageFrameSize = sizeof(CodeSettings) + sizeof(uint64_t);

/// Bytes of the smallest state image of these settings: the best program, no population.
template <typename T>
constexpr size_t MinimalImageSize(CodeSettings const& settings) noexcept {
    return imageFrameSize + RecordSize<T>(settings);
}

/// Writes one program record at the cursor and advances it.
template <typename T>
inline void PutRecord(unsigned char*& cursor, EvaluatedCode<T> const& record) noexcept {
    auto const& code = record.code;
    Put(cursor, static_cast<uint64_t>(code.mConstants.size()));
    for (T const& constant : code.mConstants) {
        Put(cursor, constant);
    }
    Put(cursor, static_cast<uint64_t>(code.mInstructions.size()));
    for (Computer::Instruction const& instruction : code.mInstructions) {
        Put(cursor, instruction);
    }
    Put(cursor, record.r2);
    Put(cursor, record.mse);
    Put(cursor, record.complexity);
}

/// Reads one program record into `record`, refusing (false) a record that
/// is cut short or that the machine and the analysis could not run: other
/// counts than `settings` gives, an operand of instruction k at or above
/// inputCount + constCount + k, an opcode beyond `table`, or an expression
/// tree above Computer::maxExpressionNodes. On refusal `record` may be partly written
/// and must be dropped. `mMask` and `mUsedConstants` are not stored and are
/// left to the caller to rebuild.
template <typename T>
inline bool GetRecord(Reader& reader, CodeSettings const& settings,
                      std::vector<Computer::CodeGen::InstructionInfo> const& table,
                      EvaluatedCode<T>& record) {
    uint64_t constCount = 0;
    if (!reader.Get(constCount) || constCount != settings.constCount) {
        return false;
    }
    auto& code = record.code;
    code.mConstants.resize(settings.constCount);
    for (T& constant : code.mConstants) {
        if (!reader.Get(constant)) {
            return false;
        }
    }
    uint64_t codeSize = 0;
    if (!reader.Get(codeSize) || codeSize != settings.codeSize) {
        return false;
    }
    code.mInstructions.resize(settings.codeSize);
    uint64_t const firstResult = uint64_t{settings.inputCount} + settings.constCount;
    for (uint64_t k = 0; k < codeSize; ++k) {
        Computer::Instruction& instruction = code.mInstructions[k];
        if (!reader.Get(instruction) || instruction.a >= firstResult + k ||
            instruction.b >= firstResult + k || instruction.opcode >= table.size()) {
            return false;
        }
    }
    if (Computer::ExpressionNodes(code.mInstructions, settings, table) >
        Computer::maxExpressionNodes) {
        return false;
    }
    return reader.Get(record.r2) && reader.Get(record.mse) && reader.Get(record.complexity);
}

}  // namespace SymbolicRegression::HillClimb::Image
