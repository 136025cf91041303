// Model: the search tasks of a run, the choice of the best one, model and program files.
#pragma once

#include <cstdint>
#include <span>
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
    tooManyInputs,  ///< needs more inputs than the caller's limit: reported, nothing is
                    ///< built and the model is unchanged
};

/// Most tasks of a model: no run has more search threads. A model file announcing more is
/// refused before anything beyond its head is read.
inline constexpr uint64_t maxTaskCount = 256;

/// The two file formats of a model.
enum class FileKind { model, program };

/// The feature table a loaded model must fit: its solvers may use no more inputs than the
/// table has columns, or they would be sized for inputs the data cannot supply.
struct InputLimit {
    uint32_t columns = UINT32_MAX;
    std::string table;  ///< named in the refusal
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

    /// Replaces the settings, precision and tasks by those of a model file, as Decode does
    /// with its bytes; an existing file that cannot be read is reported and invalid.
    LoadResult Load(std::string path, InputLimit const& limit = {});

    /// Replaces the settings, precision and tasks by the single task of a program file.
    LoadResult LoadProgram(std::string path, InputLimit const& limit = {});

    /// Replaces the settings, precision and tasks by those of the file image `bytes`, which
    /// `name` names in messages. Prints the size line unless `bytes` is empty (absent), and
    /// an error line when the image is refused. Reads only as far as a file load would: the
    /// head, then what the head announces.
    LoadResult Decode(FileKind kind, std::span<unsigned char const> bytes, std::string const& name,
                      InputLimit const& limit = {});

    /// The file image of this model, or of its best task as a program file; empty when a
    /// program file is asked for and there is no best task.
    std::vector<unsigned char> Encode(FileKind kind) const;

    /// Prints the size line, then writes the model file; false when it could not be written,
    /// which is reported unless `path` is empty and so names no file.
    bool Save(std::string path) const;

    /// Prints the size line, then writes the program file of the best task; false when it
    /// could not be written or there is no best task.
    bool SaveProgram(std::string path) const;

    /// The first task with the smallest score below DBL_MAX, or null.
    FitTask* GetBest() const;

private:
    void Clear();
    LoadResult Read(FileKind kind, std::string const& path, InputLimit const& limit);
    /// Decodes `bytes`, the start of a file of `fileSize` bytes that holds all a load reads.
    LoadResult DecodeStart(FileKind kind, std::span<unsigned char const> bytes, uint64_t fileSize,
                           std::string const& name, InputLimit const& limit);
    /// Prints the size line, then writes the image of `kind`; false when there is none or
    /// it could not be written (reported for a named file).
    bool Write(FileKind kind, std::string const& path) const;
    /// Appends a task of `mathType` restored from the image at `cursor`; false when the
    /// image is refused (the task stays, to be freed with this model).
    bool RestoreTask(MathType mathType, unsigned char*& cursor, unsigned char const* end);
    /// Takes the settings, configuration and tasks of a fully loaded model.
    void Adopt(Model& loaded);
};

}  // namespace pexil
