// Model: the search tasks of a run, the choice of the best one, model and program files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "solver_interface.h"
#include "symbolic_regression/code_settings.h"

namespace pexil {

/// One search task; owns its solver.
struct FitTask {
    ISolver* solver = nullptr;

    FitTask() = default;
    FitTask(FitTask const&) = delete;
    FitTask& operator=(FitTask const&) = delete;
    ~FitTask() { delete solver; }
};

/// Outcome of loading a model or program file.
enum class LoadResult {
    absent,         ///< missing or empty: nothing to load, the model is unchanged
    loaded,         ///< the model now holds the file's settings, precision and tasks
    invalid,        ///< unreadable, not a regular file, cut short, foreign or outside the
                    ///< limits: reported, the model is unchanged
    tooManyInputs,  ///< needs more inputs than the caller's limit: nothing is built and only
                    ///< `mSettings` takes the file's settings, for the caller's message
};

/// The search tasks of one run.
///
/// Model file: settings (16 bytes), precision code (1), task count (8), then per task its
/// set code (1) and its solver's full image, then one zero byte. Program file: settings,
/// precision code, set code, then the best solver's image without population.
/// Precision codes: 0 f32, 1 f64; set codes: 0 simple, 1 math, 2 fuzzy. Little-endian,
/// packed, no magic number.
class Model {
public:
    SymbolicRegression::CodeSettings mSettings{};  ///< settings of every solver of the model
    Config mConfig;                ///< precision and one task entry per task are read
    std::vector<FitTask*> mTasks;  ///< owned, in task order

    Model() = default;
    Model(Model const&) = delete;
    Model& operator=(Model const&) = delete;
    ~Model();

    /// Fills a default model with one new task per entry of `config.fitTaskConfigs`.
    void Create(SymbolicRegression::CodeSettings const& settings, Config const& config);

    /// Replaces the settings, precision and tasks by those of a model file. Prints the
    /// size line for a non-empty file, and an error line when it cannot be read or is
    /// refused. A file whose
    /// solvers need more than `inputLimit` inputs is not built at all: its solvers would be
    /// sized for inputs the data cannot supply.
    LoadResult Load(std::string path, uint32_t inputLimit = UINT32_MAX);

    /// Replaces the settings, precision and tasks by the single task of a program file.
    LoadResult LoadProgram(std::string path, uint32_t inputLimit = UINT32_MAX);

    /// Prints the size line, then writes the model file; false when it could not be written.
    bool Save(std::string path) const;

    /// Prints the size line, then writes the program file of the best task; false when it
    /// could not be written or there is no best task.
    bool SaveProgram(std::string path) const;

    /// The first task with the smallest score below DBL_MAX, or null.
    FitTask* GetBest() const;

private:
    void Clear();
    /// Appends a task of `mathType` restored from the image at `cursor`; false when the
    /// image is refused (the task stays, to be freed with this model).
    bool RestoreTask(MathType mathType, unsigned char*& cursor, unsigned char const* end);
    /// Takes the settings, configuration and tasks of a fully loaded model.
    void Adopt(Model& loaded);
};

}  // namespace pexil
