// Model: task creation, the best task, and the model and program file formats.
#include "model.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "solver_factory.h"
#include "symbolic_regression/utils/file_io.h"

namespace pexil {

namespace {

using SymbolicRegression::CodeSettings;

constexpr size_t settingsSize = sizeof(CodeSettings);
constexpr size_t precisionOffset = 16;
constexpr size_t countOffset = 17;       // model file: task count, unaligned
constexpr size_t modelHeadSize = 25;     // model file: first task record
constexpr size_t programSetOffset = 17;  // program file: set code
constexpr size_t programHeadSize = 18;   // program file: solver image

// Far beyond any run of this tool (8 constants, 32 instructions, one output), yet small
// enough that a foreign file head never makes a solver allocate a huge register table.
constexpr uint32_t maxInputCount = uint32_t{1} << 20;
constexpr uint32_t maxConstCount = uint32_t{1} << 16;

// The limits a solver needs of its settings: at least one input to draw operands from,
// a reachability mask of at most 64 instructions, and the run's single target column.
bool SettingsInLimits(CodeSettings const& settings) {
    return settings.inputCount >= 1 && settings.inputCount <= maxInputCount &&
           settings.constCount <= maxConstCount && settings.codeSize >= 1 &&
           settings.codeSize <= 64 && settings.outputCount == 1;
}

// Bytes of the smallest image a solver with these settings can hold: settings, the best
// program, the population count and no population.
size_t MinimalImageSize(CodeSettings const& settings, EDataType precision) {
    size_t const value = precision == EDataType::f64 ? sizeof(double) : sizeof(float);
    return 64 + size_t{settings.constCount} * value + size_t{settings.codeSize} * 16;
}

// Whether `bytes` after a file's head can hold `count` tasks, each `perTask` bytes beyond the
// smallest image these settings allow, with the settings in limits. Checked before anything
// is allocated for the tasks.
bool HeadFits(CodeSettings const& settings, EDataType precision, size_t bytes, uint64_t count,
              size_t perTask) {
    return SettingsInLimits(settings) &&
           count <= bytes / (perTask + MinimalImageSize(settings, precision));
}

EDataType PrecisionOf(unsigned char code) {
    return code != 0 ? EDataType::f64 : EDataType::f32;
}

unsigned char PrecisionCode(EDataType precision) {
    return precision == EDataType::f64 ? 1 : 0;
}

MathType MathTypeOf(unsigned char code) {
    return code == 1 ? MathType::math : code == 2 ? MathType::fuzzy : MathType::simple;
}

unsigned char SetCode(MathType mathType) {
    return mathType == MathType::math ? 1 : mathType == MathType::fuzzy ? 2 : 0;
}

void PrintSize(char const* what, size_t size) {
    std::cout << what << size << std::endl;
}

void PrintInvalid(char const* kind, std::string const& path) {
    std::cerr << "error: invalid " << kind << " file " << path << std::endl;
}

// Reads a model or program file into `bytes`. False when there is nothing to decode, with
// `result` saying why: only a missing or empty file is absent; one that exists but cannot
// be read is reported and counts as invalid, so that no new model ever replaces it.
bool ReadModelBytes(char const* kind, std::string const& path, std::vector<unsigned char>& bytes,
                    LoadResult& result) {
    using SymbolicRegression::Utils::ReadOutcome;
    switch (SymbolicRegression::Utils::ReadRegularFile(path, bytes)) {
        case ReadOutcome::read:
            result = LoadResult::absent;
            return !bytes.empty();
        case ReadOutcome::missing:
            result = LoadResult::absent;
            return false;
        case ReadOutcome::unreadable:
            std::cerr << "error: cannot read " << kind << " file " << path << std::endl;
            break;
        case ReadOutcome::notRegular:
            std::cerr << "error: " << kind << " file " << path << " is not a regular file"
                      << std::endl;
            break;
    }
    result = LoadResult::invalid;
    return false;
}

// The head both file formats share: settings and precision code.
void PutHead(std::vector<unsigned char>& bytes, CodeSettings const& settings, EDataType precision) {
    std::memcpy(bytes.data(), &settings, settingsSize);
    bytes[precisionOffset] = PrecisionCode(precision);
}

}  // namespace

Model::~Model() {
    Clear();
}

void Model::Clear() {
    for (FitTask* task : mTasks) {
        delete task;
    }
    mTasks.clear();
}

void Model::Create(CodeSettings const& settings, Config const& config) {
    mSettings = settings;
    mConfig = config;
    mConfig.fitTaskConfigs.clear();
    for (FitTaskConfig const& entry : config.fitTaskConfigs) {
        ISolver* solver = SolverFactory::Create(settings, entry.mathType, config.precision);
        if (solver == nullptr) {
            continue;  // not an instruction set or precision; the lists stay in step
        }
        auto* task = new FitTask;
        task->solver = solver;
        mTasks.push_back(task);
        mConfig.fitTaskConfigs.push_back(entry);
    }
}

LoadResult Model::Load(std::string path, uint32_t inputLimit) {
    std::vector<unsigned char> bytes;
    LoadResult unread = LoadResult::absent;
    if (!ReadModelBytes("model", path, bytes, unread)) {
        return unread;
    }
    PrintSize("load model size=", bytes.size());

    CodeSettings settings{};
    uint64_t count = 0;
    if (bytes.size() < modelHeadSize) {
        PrintInvalid("model", path);
        return LoadResult::invalid;
    }
    std::memcpy(&settings, bytes.data(), settingsSize);
    std::memcpy(&count, bytes.data() + countOffset, sizeof(count));
    EDataType const precision = PrecisionOf(bytes[precisionOffset]);

    // Every task needs its set code and at least the smallest image.
    if (!HeadFits(settings, precision, bytes.size() - modelHeadSize, count, 1)) {
        PrintInvalid("model", path);
        return LoadResult::invalid;
    }
    if (settings.inputCount > inputLimit) {
        mSettings = settings;
        return LoadResult::tooManyInputs;
    }

    Model loaded;
    loaded.mSettings = settings;
    loaded.mConfig.precision = precision;
    unsigned char* cursor = bytes.data() + modelHeadSize;
    unsigned char const* const end = bytes.data() + bytes.size();
    for (uint64_t i = 0; i < count; ++i) {
        if (cursor == end) {
            PrintInvalid("model", path);
            return LoadResult::invalid;
        }
        MathType const mathType = MathTypeOf(*cursor++);
        if (!loaded.RestoreTask(mathType, cursor, end)) {
            PrintInvalid("model", path);
            return LoadResult::invalid;
        }
    }
    Adopt(loaded);
    return LoadResult::loaded;
}

LoadResult Model::LoadProgram(std::string path, uint32_t inputLimit) {
    std::vector<unsigned char> bytes;
    LoadResult unread = LoadResult::absent;
    if (!ReadModelBytes("program", path, bytes, unread)) {
        return unread;
    }
    PrintSize("load program size=", bytes.size());

    CodeSettings settings{};
    if (bytes.size() < programHeadSize) {
        PrintInvalid("program", path);
        return LoadResult::invalid;
    }
    std::memcpy(&settings, bytes.data(), settingsSize);
    EDataType const precision = PrecisionOf(bytes[precisionOffset]);
    MathType const mathType = MathTypeOf(bytes[programSetOffset]);
    if (!HeadFits(settings, precision, bytes.size() - programHeadSize, 1, 0)) {
        PrintInvalid("program", path);
        return LoadResult::invalid;
    }
    if (settings.inputCount > inputLimit) {
        mSettings = settings;
        return LoadResult::tooManyInputs;
    }

    Model loaded;
    loaded.mSettings = settings;
    loaded.mConfig.precision = precision;
    unsigned char* cursor = bytes.data() + programHeadSize;
    if (!loaded.RestoreTask(mathType, cursor, bytes.data() + bytes.size())) {
        PrintInvalid("program", path);
        return LoadResult::invalid;
    }
    Adopt(loaded);
    return LoadResult::loaded;
}

bool Model::RestoreTask(MathType mathType, unsigned char*& cursor, unsigned char const* end) {
    auto* task = new FitTask;
    mTasks.push_back(task);
    task->solver = SolverFactory::Create(mSettings, mathType, mConfig.precision);
    if (task->solver == nullptr || !task->solver->SetBinaryModel(cursor, end)) {
        return false;
    }
    FitTaskConfig entry;
    entry.mathType = mathType;
    mConfig.fitTaskConfigs.push_back(entry);
    return true;
}

void Model::Adopt(Model& loaded) {
    Clear();
    mSettings = loaded.mSettings;
    mConfig = loaded.mConfig;
    mTasks.swap(loaded.mTasks);
}

bool Model::Save(std::string path) const {
    size_t size = modelHeadSize + 1;
    for (FitTask const* task : mTasks) {
        size += 1 + task->solver->BinarySize(false);
    }
    PrintSize("save model size=", size);

    std::vector<unsigned char> bytes(size, 0);
    PutHead(bytes, mSettings, mConfig.precision);
    uint64_t const count = mTasks.size();
    std::memcpy(bytes.data() + countOffset, &count, sizeof(count));
    unsigned char* cursor = bytes.data() + modelHeadSize;
    for (size_t i = 0; i < mTasks.size(); ++i) {
        *cursor++ = SetCode(mConfig.fitTaskConfigs[i].mathType);
        mTasks[i]->solver->GetBinaryModel(cursor, false);
    }
    return SymbolicRegression::Utils::WriteFile(path, bytes);
}

bool Model::SaveProgram(std::string path) const {
    FitTask const* best = GetBest();
    if (best == nullptr) {
        return false;
    }
    size_t const size = programHeadSize + best->solver->BinarySize(true);
    PrintSize("save program size=", size);

    // The set code follows the best task's own instruction set; simple programs are stored
    // as math, whose first six opcodes are the simple set.
    size_t index = 0;
    while (mTasks[index] != best) {
        ++index;
    }
    std::vector<unsigned char> bytes(size, 0);
    PutHead(bytes, mSettings, mConfig.precision);
    bytes[programSetOffset] = mConfig.fitTaskConfigs[index].mathType == MathType::fuzzy ? 2 : 1;
    unsigned char* cursor = bytes.data() + programHeadSize;
    best->solver->GetBinaryModel(cursor, true);
    return SymbolicRegression::Utils::WriteFile(path, bytes);
}

FitTask* Model::GetBest() const {
    FitTask* best = nullptr;
    double bound = DBL_MAX;
    for (FitTask* task : mTasks) {
        double const score = task->solver->Score();
        if (score < bound) {
            best = task;
            bound = score;
        }
    }
    return best;
}

}  // namespace pexil
