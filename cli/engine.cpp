// Engine: the fit and predict runs.
#include "engine.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <iostream>
#include <latch>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CsvFile.h"
#include "error_line.h"
#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/utils/file_replacement.h"
#include "symbolic_regression/utils/number_format.h"
#include "symbolic_regression/utils/random.h"

namespace pexil {

namespace {

template <typename T>
using Dataset = SymbolicRegression::Utils::AlignedDataset<T>;

// Copies the rows of `table` into the feature columns, or the target columns, of the data
// set; a row of another width is reported and ends the filling.
template <typename T>
void Fill(CsvFile const& table, size_t width, Dataset<T>& dataset, bool targets) {
    for (size_t row = 0; row < table.mRows.size(); ++row) {
        std::vector<double> const& values = table.mRows[row];
        if (values.size() != width) {
            PrintError("fill dataset ", table.mFileName, " invalid row size.");
            return;
        }
        for (size_t k = 0; k < width; ++k) {
            if (targets) {
                dataset.SetY(k, row, static_cast<T>(values[k]));
            } else {
                dataset.SetX(k, row, static_cast<T>(values[k]));
            }
        }
    }
}

template <typename T>
bool FillAndRun(Engine& engine, Model const& model, bool loaded, Config const& config,
                SymbolicRegression::CodeSettings const& settings, CsvFile const& x,
                CsvFile const& y) {
    Dataset<T> dataset(x.mRows.size(), settings);
    Fill(x, settings.inputCount, dataset, false);
    if (config.task == TaskType::fit) {
        Fill(y, y.mHeader.size(), dataset, true);
    }
    return engine.Run<T>(model, loaded, config, dataset);
}

// Whether both paths name one existing file (same device and inode), however spelt.
bool SameFile(std::string const& a, std::string const& b) {
    struct stat first {};
    struct stat second {};
    return !a.empty() && !b.empty() && stat(a.c_str(), &first) == 0 &&
           stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// A prediction must not replace a file it was given to read: reported when it would.
bool OutputIsAnInput(Config const& config) {
    struct Input {
        char const* kind;
        std::string const& path;
    };
    for (Input const input :
         {Input{"feature table", config.x}, Input{"model file", config.modelFile},
          Input{"program file", config.programFile}}) {
        if (SameFile(config.y, input.path)) {
            PrintError("output file ", config.y, " is the same file as ", input.kind, " ",
                       input.path);
            return true;
        }
    }
    return false;
}

// The best task, or null after reporting that no search found a formula of finite error.
FitTask const* BestTask(Model const& model) {
    FitTask const* best = model.GetBest();
    if (best == nullptr) {
        PrintError("no model found: no task has a finite score");
    }
    return best;
}

template <typename T>
bool Fit(Model const& model, bool loaded, Config const& config, Dataset<T> const& dataset) {
    std::cout << "run fit task..." << std::endl;
    // Each search draws from its own generator, derived from the seed and its task index,
    // so a run without a time limit repeats exactly, whatever the number of threads.
    // A search loaded from a file first measures its best program on this run's data,
    // which need not be the data it was stored with.
    // The searches wait at a gate until every thread has started: when one cannot be started,
    // those already running leave without searching, and nothing is saved.
    std::latch gate(1);
    bool started = false;  // written before the gate opens, read after it
    std::vector<std::exception_ptr> failures(model.mTasks.size());
    std::vector<std::thread> threads;
    threads.reserve(model.mTasks.size());
    auto openGate = [&](bool allStarted) {
        started = allStarted;
        gate.count_down();
        for (std::thread& thread : threads) {
            thread.join();
        }
    };
    try {
        for (size_t i = 0; i < model.mTasks.size(); ++i) {
            threads.emplace_back(
                [&model, loaded, &config, &dataset, &gate, &started, &failures, i] {
                    gate.wait();
                    if (!started) {
                        return;
                    }
                    // An exception must not end the process from this thread: the caller
                    // rethrows it once every search has ended.
                    try {
                        SymbolicRegression::Utils::randomState =
                            SymbolicRegression::Utils::ThreadRandomState(config.randomState, i);
                        ISolver* solver = model.mTasks[i]->solver;
                        if (loaded) {
                            solver->MeasureBest(dataset);
                        }
                        solver->Fit(dataset, config.timeLimit, config.stoppingCriteria);
                    } catch (...) {
                        failures[i] = std::current_exception();
                    }
                });
        }
    } catch (std::system_error const& error) {
        openGate(false);
        PrintError("cannot start search thread ", threads.size() + 1, " of ", model.mTasks.size(),
                   ": ", error.what());
        return false;
    } catch (...) {
        openGate(false);  // no joinable thread may outlive this frame
        throw;
    }
    openGate(true);
    for (std::exception_ptr const& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::cout << "threads done.." << std::endl;

    FitTask const* best = BestTask(model);
    if (best == nullptr) {
        return false;
    }
    BestInfo const info = best->solver->GetBestInfo();
    std::cout << "score= " << info.score << std::endl;
    std::cout << "mse= " << info.mse << std::endl;
    std::cout << "r2= " << info.r2 << std::endl;
    std::cout << "eq= " << info.eq << std::endl;

    // With neither file named nothing is written, and that is no failure.
    bool const program = !config.programFile.empty();
    std::string const& path = program ? config.programFile : config.modelFile;
    bool const saved = program ? model.SaveProgram(path) : model.Save(path);
    return saved || path.empty();  // a failed write is reported by the model
}

template <typename T>
bool Predict(Model const& model, bool loaded, Config const& config, Dataset<T>& dataset) {
    std::cout << "run predict task" << std::endl;
    if (!loaded) {
        return false;
    }
    FitTask const* best = BestTask(model);
    if (best == nullptr) {
        return false;
    }
    best->solver->Predict(dataset);

    std::cout << "save results to " << config.y << std::endl;
    // The table replaces an existing file only once it is complete.
    SymbolicRegression::Utils::FileReplacement out(config.y);
    if (!out.IsOpen()) {
        std::cout << "cant open output file " << config.y << std::endl;
        return false;
    }
    std::string line;
    for (size_t row = 0; row < dataset.mRowCount; ++row) {
        line.clear();
        for (size_t column = 0; column < dataset.mY.size(); ++column) {
            if (column > 0) {
                line += ' ';
            }
            line +=
                SymbolicRegression::Utils::to_string_with_precision(dataset.DataY(column)[row], 20);
        }
        line += '\n';
        out.Write(line.data(), line.size());
    }
    if (!out.Commit()) {
        PrintError("cannot write output file ", config.y);
        return false;
    }
    return true;
}

// A fit whose file could not be saved fails before it searches, with the message the save
// would print: the check decides as the save does, and creates nothing.
bool SaveIsPossible(Config const& config) {
    bool const program = !config.programFile.empty();
    std::string const& path = program ? config.programFile : config.modelFile;
    if (path.empty() || SymbolicRegression::Utils::PlanSave(path).way !=
                            SymbolicRegression::Utils::SaveWay::refused) {
        return true;
    }
    PrintError("cannot write ", program ? "program" : "model", " file ", path);
    return false;
}

}  // namespace

bool Engine::Run(Config config) {
    bool const fit = config.task == TaskType::fit;
    if (!fit && OutputIsAnInput(config)) {
        return false;
    }
    CsvFile const x(config.x.c_str());
    // The output path of a prediction is only written, never read.
    CsvFile const y(fit ? config.y.c_str() : nullptr);

    if (x.mRows.size() <= 3) {
        PrintError("too small dataset");
        return false;
    }
    if (fit && y.mRows.size() != x.mRows.size()) {
        PrintError("x and y data size not equivalent");
        return false;
    }
    // The data set needs at least one feature column and, to fit, exactly one target column.
    if (x.mHeader.empty()) {
        PrintError("feature table ", x.mFileName, " has no columns");
        return false;
    }
    if (fit && y.mHeader.size() != 1) {
        PrintError("target table ", y.mFileName, " has ", y.mHeader.size(), " columns, expected 1");
        return false;
    }
    // A fit must be able to store what it finds: its settings are the table's width.
    if (fit && x.mHeader.size() > SymbolicRegression::maxStoredInputCount) {
        PrintError("feature table ", x.mFileName, " has ", x.mHeader.size(),
                   " columns, a model or program file stores at most ",
                   SymbolicRegression::maxStoredInputCount);
        return false;
    }

    if (config.randomState == 0) {
        config.randomState = static_cast<uint64_t>(std::time(nullptr));
    }
    SymbolicRegression::CodeSettings const settings =
        SymbolicRegression::RunSettings(static_cast<uint32_t>(x.mHeader.size()));

    Model model;
    // A file needing more inputs than the table has columns is refused before its solvers
    // are built, so a foreign file head cannot make them allocate for inputs that never come.
    InputLimit const limit{settings.inputCount, x.mFileName};
    LoadResult const load = config.programFile.empty()
                                ? model.Load(config.modelFile, limit)
                                : model.LoadProgram(config.programFile, limit);
    if (load == LoadResult::invalid || load == LoadResult::tooManyInputs) {
        return false;  // reported by the model; never replaced by a new one
    }
    bool const loaded = load == LoadResult::loaded;
    if (loaded) {
        std::cout << "model loaded" << std::endl;
        config.precision = model.mConfig.precision;
    } else {
        model.Create(settings, config);
        std::cout << "model created" << std::endl;
    }
    if (config.task == TaskType::fit && !SaveIsPossible(config)) {
        return false;
    }

    if (config.precision == EDataType::f64) {
        return FillAndRun<double>(*this, model, loaded, config, settings, x, y);
    }
    return FillAndRun<float>(*this, model, loaded, config, settings, x, y);
}

template <typename T>
bool Engine::Run(Model const& model, bool loaded, Config const& config, Dataset<T>& dataset) {
    if (config.task == TaskType::fit) {
        return Fit(model, loaded, config, dataset);
    }
    return Predict(model, loaded, config, dataset);
}

template bool Engine::Run<float>(Model const&, bool, Config const&, Dataset<float>&);
template bool Engine::Run<double>(Model const&, bool, Config const&, Dataset<double>&);

}  // namespace pexil
