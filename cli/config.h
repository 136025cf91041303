// Run configuration: the option enumerations, their keyword maps, Config and its checks.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "symbolic_regression/code_settings.h"

namespace pexil {

/// The task of a run; the enumerators are the `--task` keywords.
enum class TaskType : uint32_t { fit = 1, predict = 2 };

/// Value type of data, constants and evaluation; the enumerators are the `--precision` keywords.
enum class EDataType : uint32_t { f32 = 0, f64 = 1 };

/// Instruction set of a search task; the enumerators are the `--problem` keywords.
enum class MathType : uint32_t { simple = 0, math = 1, fuzzy = 2 };

/// Keyword maps from option values to enumerators (exact, case-sensitive keys).
/// Built during static initialisation, read-only afterwards.
extern const std::unordered_map<std::string, TaskType> taskParams;
extern const std::unordered_map<std::string, EDataType> precisionParams;
extern const std::unordered_map<std::string, MathType> problemParams;

/// One search task of a `fit` run; only `mathType` is read by the run, whose programs have
/// the shape of SymbolicRegression::RunSettings.
struct FitTaskConfig {
    MathType mathType = MathType::simple;
    uint64_t constCount = SymbolicRegression::runConstCount;
    uint64_t codeSize = SymbolicRegression::runCodeSize;
};

/// Every option of a run, with the defaults in force before any option is applied.
struct Config {
    uint64_t randomState = 0;  ///< seed; 0 takes the current time instead
    TaskType task = TaskType::fit;
    MathType problem = MathType::math;
    EDataType precision = EDataType::f32;
    std::string x;                  ///< feature table
    std::string y;                  ///< target table (fit) or output table (predict)
    std::string modelFile;          ///< all search tasks
    std::string programFile;        ///< best program only; used when both files are named
    uint64_t timeLimit = 5000;      ///< milliseconds per search; 0 sets no limit
    uint64_t numThreads = 8;        ///< search tasks of a new model
    double stoppingCriteria = 0.0;  ///< a search ends once R2 >= 1 - stoppingCriteria
    std::vector<FitTaskConfig> fitTaskConfigs;  ///< one entry per search task
};

/// True when every path the task needs is named; otherwise prints one error line and
/// returns false. Opens no file.
bool CheckConfig(Config const& config);

/// For `fit`, appends `numThreads` task entries with the instruction set of each thread;
/// for `predict`, does nothing.
void CreateThreadsParameters(Config& config);

}  // namespace pexil
