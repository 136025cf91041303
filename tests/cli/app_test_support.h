// Helpers of the model, engine and wrapper tests: hand-made solver images, small data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "config.h"
#include "engine.h"
#include "model.h"
#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/instruction.h"
#include "symbolic_regression/utils/dataset.h"
#include "symbolic_regression/utils/file_io.h"

namespace pexil::test {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Instruction;
template <typename T>
using Dataset = SymbolicRegression::Utils::AlignedDataset<T>;

/// The settings of a run over three feature columns.
inline constexpr CodeSettings runSettings = SymbolicRegression::RunSettings(3);

/// Appends the bytes of `value` in host (little-endian) order.
template <typename V>
void Put(std::vector<unsigned char>& bytes, V const& value) {
    unsigned char raw[sizeof(V)];
    std::memcpy(raw, &value, sizeof(V));
    bytes.insert(bytes.end(), raw, raw + sizeof(V));
}

/// A solver that searches, predicts and stores nothing; tests override what they look at.
class NullSolver : public ISolver {
public:
    void Fit(Dataset<float> const&, unsigned long, double) override {}
    void Fit(Dataset<double> const&, unsigned long, double) override {}
    void Predict(Dataset<float>&) override {}
    void Predict(Dataset<double>&) override {}
    double Score() const override { return 1.0; }
    void GetBinaryModel(unsigned char*&, bool) const override {}
    bool SetBinaryModel(unsigned char*&, unsigned char const*) override { return false; }
    size_t BinarySize(bool) const override { return 0; }
    BestInfo GetBestInfo() const override { return {}; }
    void MeasureBest(Dataset<float> const&) override {}
    void MeasureBest(Dataset<double> const&) override {}
};

/// One program of a solver image.
struct Program {
    std::vector<double> constants;  ///< stored as T
    std::vector<Instruction> instructions;
    double r2 = 1.0;
    double mse = 0.5;
    double complexity = 12.0;
};

/// A program of the settings' shape whose every instruction is `filler` and whose last
/// instruction is `last`; constants from `constants`, the rest zero.
inline Program MakeProgram(CodeSettings const& settings, std::vector<double> constants,
                           Instruction last, Instruction filler = {0, 0, 0, 0}) {
    Program program;
    program.constants = std::move(constants);
    program.constants.resize(settings.constCount, 0.0);
    program.instructions.assign(settings.codeSize, filler);
    program.instructions.back() = last;
    return program;
}

/// A solver image: settings, best program, population count and population.
template <typename T>
std::vector<unsigned char> SolverImage(CodeSettings const& settings, Program const& best,
                                       std::vector<Program> const& population = {}) {
    std::vector<unsigned char> bytes;
    auto putProgram = [&bytes](Program const& program) {
        Put(bytes, uint64_t{program.constants.size()});
        for (double value : program.constants) {
            Put(bytes, static_cast<T>(value));
        }
        Put(bytes, uint64_t{program.instructions.size()});
        for (Instruction const& instruction : program.instructions) {
            Put(bytes, instruction);
        }
        Put(bytes, program.r2);
        Put(bytes, program.mse);
        Put(bytes, program.complexity);
    };
    Put(bytes, settings);
    putProgram(best);
    Put(bytes, uint64_t{population.size()});
    for (Program const& program : population) {
        putProgram(program);
    }
    return bytes;
}

/// A program file around a solver image.
template <typename T>
std::vector<unsigned char> ProgramFile(CodeSettings const& settings, unsigned char setCode,
                                       Program const& best) {
    std::vector<unsigned char> bytes;
    Put(bytes, settings);
    bytes.push_back(sizeof(T) == sizeof(double) ? 1 : 0);
    bytes.push_back(setCode);
    std::vector<unsigned char> const image = SolverImage<T>(settings, best);
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
}

/// A data set of the given rows with input columns 0.25 * row + column and target
/// 2 * x0 - x1; the storage past the last row holds `tail`.
template <typename T>
void FillLinear(Dataset<T>& dataset, T tail = T(-7)) {
    for (size_t c = 0; c < dataset.mX.size(); ++c) {
        for (size_t row = 0; row < dataset.mBatchCount * 64; ++row) {
            dataset.mX[c]->mData[row] = row < dataset.mRowCount ? T(0.25) * T(row) + T(c) : tail;
        }
    }
    for (size_t row = 0; row < dataset.mBatchCount * 64; ++row) {
        dataset.mY[0]->mData[row] =
            row < dataset.mRowCount ? T(2) * dataset.mX[0]->mData[row] - dataset.mX[1]->mData[row]
                                    : tail;
    }
}

/// Searches every task of the model once, briefly: the R2 target 0 ends each search as
/// soon as its population is filled.
template <typename T>
void FitQuickly(Model& model, Dataset<T> const& dataset) {
    for (FitTask* task : model.mTasks) {
        task->solver->Fit(dataset, 1000, 1.0);
    }
}

inline std::vector<unsigned char> ReadBytes(std::string const& path) {
    return SymbolicRegression::Utils::ReadFile(path);
}

inline void WriteBytes(std::string const& path, std::vector<unsigned char> const& bytes) {
    ASSERT_TRUE(SymbolicRegression::Utils::WriteFile(path, bytes));
}

/// A predict run of `program` (instruction set `setCode`, stored in `precision`) over the
/// feature table `features`, in `dir`: the program file is p.bin, the table x.txt, the output
/// y.txt. The run asks for the other precision, which the file overrides. Returns whether the
/// run succeeded; `out` receives its standard output.
inline bool PredictWithProgram(TempDir const& dir, EDataType precision, unsigned char setCode,
                               CodeSettings const& settings, Program const& program,
                               std::string const& features, std::string& out) {
    WriteBytes(dir.File("p.bin"), precision == EDataType::f64
                                      ? ProgramFile<double>(settings, setCode, program)
                                      : ProgramFile<float>(settings, setCode, program));
    std::ofstream(dir.File("x.txt")) << features;
    Config config;
    config.task = TaskType::predict;
    config.precision = precision == EDataType::f64 ? EDataType::f32 : EDataType::f64;
    config.x = dir.File("x.txt");
    config.y = dir.File("y.txt");
    config.programFile = dir.File("p.bin");
    ::testing::internal::CaptureStdout();
    bool const ok = Engine().Run(config);
    out = ::testing::internal::GetCapturedStdout();
    return ok;
}

}  // namespace pexil::test
