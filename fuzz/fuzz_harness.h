// Fuzz entry points: one function per kind of input the tool reads, shared by the libFuzzer
// targets and by the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "CsvFile.h"
#include "cmd.h"
#include "config.h"
#include "engine.h"
#include "model.h"
#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/utils/file_io.h"
#include "symbolic_regression/utils/float_mode.h"

namespace pexil::fuzz {

/// Rows of the fixed tables that loaded models predict and report on: one full batch and a
/// short last one.
inline constexpr size_t fixedRows = 67;
/// Feature columns of the fixed table; stored models may use up to this many inputs.
inline constexpr size_t fixedColumns = 4;

/// Ends the process the way a sanitizer report does, so that a broken promise of the code
/// under test counts as a finding.
inline void Require(bool promise) {
    if (!promise) {
        std::abort();
    }
}

/// Swallows the console output of the code under test for its lifetime.
class QuietConsole {
public:
    QuietConsole() : mOut(std::cout.rdbuf(&mNull)), mErr(std::cerr.rdbuf(&mNull)) {}
    ~QuietConsole() {
        std::cout.rdbuf(mOut);
        std::cerr.rdbuf(mErr);
    }
    QuietConsole(QuietConsole const&) = delete;
    QuietConsole& operator=(QuietConsole const&) = delete;

private:
    class NullBuffer : public std::streambuf {
    protected:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(char const*, std::streamsize count) override { return count; }
    };
    NullBuffer mNull;
    std::streambuf* mOut;
    std::streambuf* mErr;
};

/// Flush-to-zero and denormals-are-zero, as the tool runs, for its lifetime; threads started
/// meanwhile inherit the mode.
class ToolFloatingPointMode {
public:
    ToolFloatingPointMode() : mSaved(SymbolicRegression::Utils::SetFlushToZero()) {}
    ~ToolFloatingPointMode() { SymbolicRegression::Utils::RestoreFloatMode(mSaved); }

private:
    SymbolicRegression::Utils::FloatMode mSaved;
};

/// Writes `bytes` as the file at `path`, replacing it.
inline void WriteBytes(std::string const& path, uint8_t const* data, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
}

/// A directory of this process for the files of the fuzz runs, holding the fixed feature
/// and target tables; removed at process exit.
class Scratch {
public:
    static Scratch const& Get() {
        static Scratch const scratch;
        return scratch;
    }

    std::string File(char const* name) const { return (mPath / name).string(); }

    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }

private:
    Scratch() {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) {
            base = "/tmp";
        }
        std::string pattern = (base / "pexil-fuzz-XXXXXX").string();
        Require(mkdtemp(pattern.data()) != nullptr);
        mPath = pattern;

        // Features with a header, negative and large values and one row of infinities and NaN;
        // the target is one column without a header. Short tokens keep reading them cheap.
        std::string features = "x1 x2 x3 x4\n";
        std::string target;
        for (size_t row = 0; row < fixedRows; ++row) {
            for (size_t column = 0; column < fixedColumns; ++column) {
                char const* text = row != 7      ? nullptr
                                   : column == 0 ? "inf"
                                   : column == 1 ? "nan"
                                                 : "-0";
                std::string const value =
                    text != nullptr
                        ? text
                        : std::to_string(static_cast<int>(row) - 33) + (row == 11         ? "e30"
                                                                        : column % 2 == 0 ? ".25"
                                                                                          : "");
                features += (column > 0 ? " " : "") + value;
            }
            features += '\n';
            target += std::to_string(static_cast<int>(row % 5) - 2) + '\n';
        }
        WriteBytes(File("features.txt"), reinterpret_cast<uint8_t const*>(features.data()),
                   features.size());
        WriteBytes(File("target.txt"), reinterpret_cast<uint8_t const*>(target.data()),
                   target.size());
    }

    std::filesystem::path mPath;
};

/// The argument vector of the bytes: the program name, then one argument per run of bytes
/// between NUL bytes. Decoded and checked as the tool's entry does before a run.
inline int FuzzCommandLine(uint8_t const* data, size_t size) {
    QuietConsole const quiet;
    std::vector<std::string> args{"pexil"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0) {
        args.push_back(current);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    ParseResult result = ParseCommandLine(static_cast<int>(args.size()), argv.data());
    Config& config = result.config;
    Require(config.timeLimit <= 86'400'000);
    Require(config.numThreads >= 1 && config.numThreads <= 256);
    Require(config.stoppingCriteria >= 0.0 && config.stoppingCriteria <= 1.0);
    if (result.valid && !result.infoPrinted && CheckConfig(config)) {
        CreateThreadsParameters(config);
        Require(config.task == TaskType::predict ||
                config.fitTaskConfigs.size() == config.numThreads);
    }
    return 0;
}

/// The bytes as a table file, read as the run reads its feature and target tables.
inline int FuzzTable(uint8_t const* data, size_t size) {
    QuietConsole const quiet;
    std::string const path = Scratch::Get().File("table.txt");
    WriteBytes(path, data, size);
    CsvFile const table(path.c_str());
    // The run takes the column count from the header and relies on every row having it.
    for (std::vector<double> const& row : table.mRows) {
        Require(row.size() == table.mHeader.size());
    }
    return 0;
}

/// The fixed tables filled into a data set of the run's shape, as a run fills them.
template <typename T>
void FillFixed(SymbolicRegression::Utils::AlignedDataset<T>& dataset) {
    Scratch const& scratch = Scratch::Get();
    static CsvFile const features(scratch.File("features.txt").c_str());
    static CsvFile const target(scratch.File("target.txt").c_str());
    for (size_t row = 0; row < fixedRows; ++row) {
        for (size_t column = 0; column < fixedColumns; ++column) {
            dataset.SetX(column, row, static_cast<T>(features.mRows[row][column]));
        }
        dataset.SetY(0, row, static_cast<T>(target.mRows[row][0]));
    }
}

/// The task of `config` run with a loaded model on the fixed tables, in the model's
/// precision, as the tool runs it once the model is loaded.
template <typename T>
bool RunOnFixedTables(Model const& model, Config const& config) {
    SymbolicRegression::CodeSettings const settings = SymbolicRegression::RunSettings(fixedColumns);
    SymbolicRegression::Utils::AlignedDataset<T> dataset(fixedRows, settings);
    FillFixed(dataset);
    return Engine().Run<T>(model, true, config, dataset);
}

inline bool RunOnFixedTables(Model const& model, Config config) {
    config.precision = model.mConfig.precision;
    return config.precision == EDataType::f64 ? RunOnFixedTables<double>(model, config)
                                              : RunOnFixedTables<float>(model, config);
}

/// The bytes decoded as a file of `kind` for a run over the fixed features.
inline LoadResult DecodeForRun(Model& model, FileKind kind, uint8_t const* data, size_t size) {
    return model.Decode(kind, {data, size}, "fuzz input", InputLimit{fixedColumns, "features"});
}

/// A prediction of the tool over the fixed features with a loaded model; when it succeeds,
/// the output table holds one line per row.
inline void PredictWith(Model const& model) {
    Config config;
    config.task = TaskType::predict;
    config.y = Scratch::Get().File("output.txt");
    std::filesystem::remove(config.y);
    if (RunOnFixedTables(model, config)) {
        std::vector<unsigned char> const output = SymbolicRegression::Utils::ReadFile(config.y);
        size_t lines = 0;
        for (unsigned char c : output) {
            lines += c == '\n' ? 1 : 0;
        }
        Require(lines == fixedRows);
    }
}

/// Whether the image of `kind` decodes again and encodes to the same bytes.
inline bool ImageRoundTrips(FileKind kind, std::vector<unsigned char> const& image) {
    Model reloaded;
    return reloaded.Decode(kind, image, "image") == LoadResult::loaded &&
           reloaded.Encode(kind) == image;
}

/// The bytes as a model file: a prediction with it; then, when it decodes, every task's
/// formula, and its image, which decodes again and encodes to the same bytes.
inline int FuzzModelFile(uint8_t const* data, size_t size) {
    QuietConsole const quiet;
    ToolFloatingPointMode const mode;
    {
        Model model;
        if (DecodeForRun(model, FileKind::model, data, size) == LoadResult::loaded) {
            PredictWith(model);
        }
    }

    // One decoded model at a time: a file of many tasks with many inputs is allowed to take
    // much memory.
    std::vector<unsigned char> image;
    {
        Model model;
        if (model.Decode(FileKind::model, {data, size}, "fuzz input") != LoadResult::loaded) {
            return 0;
        }
        for (FitTask const* task : model.mTasks) {
            task->solver->GetBestInfo();
        }
        image = model.Encode(FileKind::model);
    }
    Require(ImageRoundTrips(FileKind::model, image));
    return 0;
}

/// The bytes as a program file: a prediction and a fit with it (a fit reports the stored
/// program); the program image after the fit decodes again and encodes to the same bytes.
inline int FuzzProgramFile(uint8_t const* data, size_t size) {
    QuietConsole const quiet;
    ToolFloatingPointMode const mode;
    {
        Model model;
        if (DecodeForRun(model, FileKind::program, data, size) == LoadResult::loaded) {
            PredictWith(model);
        }
    }

    Model model;
    if (DecodeForRun(model, FileKind::program, data, size) != LoadResult::loaded) {
        return 0;
    }
    // Neither file is named, so the fit writes nothing.
    Config config;
    config.task = TaskType::fit;
    config.randomState = 1;
    config.timeLimit = 1;
    config.numThreads = 1;
    CreateThreadsParameters(config);
    if (!RunOnFixedTables(model, config)) {
        return 0;
    }
    Require(ImageRoundTrips(FileKind::program, model.Encode(FileKind::program)));
    return 0;
}

}  // namespace pexil::fuzz
