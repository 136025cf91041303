// Model: task creation, the best task, and the model and program file formats.
#include "model.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "error_line.h"
#include "solver_factory.h"
#include "symbolic_regression/hillclimb/search_tuning.h"
#include "symbolic_regression/hillclimb/state_image.h"
#include "symbolic_regression/utils/file_io.h"

namespace pexil {

namespace {

using SymbolicRegression::CodeSettings;
namespace Image = SymbolicRegression::HillClimb::Image;

// Both formats start with the settings and the precision code; the model file then holds
// its task count, the program file the set code of its one task.
constexpr size_t precisionOffset = sizeof(CodeSettings);
constexpr size_t countOffset = precisionOffset + 1;               // model file, unaligned
constexpr size_t modelHeadSize = countOffset + sizeof(uint64_t);  // first task record
constexpr size_t programSetOffset = precisionOffset + 1;
constexpr size_t programHeadSize = programSetOffset + 1;  // the solver image

char const* KindName(FileKind kind) {
    return kind == FileKind::program ? "program" : "model";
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

// The head of a model or program file.
struct Head {
    CodeSettings settings{};
    EDataType precision = EDataType::f32;
    uint64_t count = 1;  ///< tasks: a program file holds one

    /// Whether the settings and the task count are in the limits of stored files.
    bool InLimits() const {
        return SymbolicRegression::StorableSettings(settings) && count <= maxTaskCount;
    }
};

size_t HeadSize(FileKind kind) {
    return kind == FileKind::program ? programHeadSize : modelHeadSize;
}

// Reads the head at the start of `bytes`; false when they are too short to hold it.
bool ReadHead(FileKind kind, std::span<unsigned char const> bytes, Head& head) {
    bool const program = kind == FileKind::program;
    if (bytes.size() < HeadSize(kind)) {
        return false;
    }
    std::memcpy(&head.settings, bytes.data(), sizeof(head.settings));
    head.precision = PrecisionOf(bytes[precisionOffset]);
    head.count = 1;
    if (!program) {
        std::memcpy(&head.count, bytes.data() + countOffset, sizeof(head.count));
    }
    return true;
}

// Bytes of a file of `kind` beginning with `bytes` that a load may read: the head, and when
// it is in the limits of stored files, every task it announces at the largest a run writes
// one (a model file's set code, then the image with the best program and a full
// population; a program file's image holds no population). Nothing beyond is ever read, so
// a huge or sparse file costs no more memory than the largest file its head allows.
size_t ReadBound(FileKind kind, std::span<unsigned char const> bytes) {
    bool const program = kind == FileKind::program;
    size_t const headSize = HeadSize(kind);
    Head head;
    if (!ReadHead(kind, bytes, head) || !head.InLimits()) {
        return headSize;
    }
    size_t const record = head.precision == EDataType::f64
                              ? Image::RecordSize<double>(head.settings)
                              : Image::RecordSize<float>(head.settings);
    size_t const records = program ? 1 : 1 + SymbolicRegression::HillClimb::populationSize;
    size_t const task = (program ? 0 : 1) + Image::imageFrameSize + records * record;
    return headSize + static_cast<size_t>(head.count) * task;
}

// Whether `bytes` after a file's head can hold its tasks, each `perTask` bytes beyond the
// smallest image its settings allow, with the head in the limits of stored files. Checked
// before anything is allocated for the tasks.
bool HeadFits(Head const& head, size_t bytes, size_t perTask) {
    if (!head.InLimits()) {
        return false;
    }
    size_t const image = head.precision == EDataType::f64
                             ? Image::MinimalImageSize<double>(head.settings)
                             : Image::MinimalImageSize<float>(head.settings);
    return head.count <= bytes / (perTask + image);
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

LoadResult Model::Load(std::string path, InputLimit const& limit) {
    return Read(FileKind::model, path, limit);
}

LoadResult Model::LoadProgram(std::string path, InputLimit const& limit) {
    return Read(FileKind::program, path, limit);
}

LoadResult Model::Read(FileKind kind, std::string const& path, InputLimit const& limit) {
    using SymbolicRegression::Utils::ReadOutcome;
    SymbolicRegression::Utils::RegularFileReader file(path);
    switch (file.Outcome()) {
        case ReadOutcome::read:
            break;
        case ReadOutcome::missing:
            return LoadResult::absent;
        case ReadOutcome::unreadable:
            PrintError("cannot read ", KindName(kind), " file ", path);
            return LoadResult::invalid;
        case ReadOutcome::notRegular:
            PrintError(KindName(kind), " file ", path, " is not a regular file");
            return LoadResult::invalid;
    }
    // The head first, then no more than it lets a load read.
    std::vector<unsigned char> bytes;
    if (!file.ReadUpTo(bytes, HeadSize(kind)) || !file.ReadUpTo(bytes, ReadBound(kind, bytes))) {
        PrintError("cannot read ", KindName(kind), " file ", path);
        return LoadResult::invalid;
    }
    // A file that shrank to nothing since it was opened has nothing to load either.
    return DecodeStart(kind, bytes,
                       bytes.empty() ? 0 : std::max<uint64_t>(file.Size(), bytes.size()), path,
                       limit);
}

LoadResult Model::Decode(FileKind kind, std::span<unsigned char const> bytes,
                         std::string const& name, InputLimit const& limit) {
    return DecodeStart(kind, bytes.first(std::min(bytes.size(), ReadBound(kind, bytes))),
                       bytes.size(), name, limit);
}

LoadResult Model::DecodeStart(FileKind kind, std::span<unsigned char const> bytes,
                              uint64_t fileSize, std::string const& name, InputLimit const& limit) {
    if (fileSize == 0) {
        return LoadResult::absent;
    }
    bool const program = kind == FileKind::program;
    std::cout << "load " << KindName(kind) << " size=" << fileSize << std::endl;
    auto refuse = [kind, &name] {
        PrintError("invalid ", KindName(kind), " file ", name);
        return LoadResult::invalid;
    };

    Head head;
    if (!ReadHead(kind, bytes, head)) {
        return refuse();
    }
    size_t const headSize = HeadSize(kind);
    // A model file's tasks each need their set code and at least the smallest image.
    if (!HeadFits(head, bytes.size() - headSize, program ? 0 : 1)) {
        return refuse();
    }
    if (head.settings.inputCount > limit.columns) {
        PrintError("model needs ", head.settings.inputCount, " inputs, feature table ", limit.table,
                   " has ", limit.columns, " columns");
        return LoadResult::tooManyInputs;
    }

    Model loaded;
    loaded.mSettings = head.settings;
    loaded.mConfig.precision = head.precision;
    // The solvers only read through the cursor they are given.
    auto* cursor = const_cast<unsigned char*>(bytes.data() + headSize);
    unsigned char const* const end = bytes.data() + bytes.size();
    for (uint64_t i = 0; i < head.count; ++i) {
        if (!program && cursor == end) {
            return refuse();
        }
        MathType const mathType = MathTypeOf(program ? bytes[programSetOffset] : *cursor++);
        if (!loaded.RestoreTask(mathType, cursor, end)) {
            return refuse();
        }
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
    return Write(FileKind::model, path);
}

bool Model::SaveProgram(std::string path) const {
    return Write(FileKind::program, path);
}

bool Model::Write(FileKind kind, std::string const& path) const {
    std::vector<unsigned char> const bytes = Encode(kind);
    if (bytes.empty()) {
        return false;
    }
    std::cout << "save " << KindName(kind) << " size=" << bytes.size() << std::endl;
    if (!SymbolicRegression::Utils::WriteFile(path, bytes)) {
        if (!path.empty()) {
            PrintError("cannot write ", KindName(kind), " file ", path);
        }
        return false;
    }
    return true;
}

std::vector<unsigned char> Model::Encode(FileKind kind) const {
    bool const program = kind == FileKind::program;
    FitTask const* best = program ? GetBest() : nullptr;
    if (program && best == nullptr) {
        return {};
    }
    size_t size = program ? programHeadSize + best->solver->BinarySize(true) : modelHeadSize + 1;
    if (!program) {
        for (FitTask const* task : mTasks) {
            size += 1 + task->solver->BinarySize(false);
        }
    }
    std::vector<unsigned char> bytes(size, 0);
    std::memcpy(bytes.data(), &mSettings, sizeof(mSettings));
    bytes[precisionOffset] = PrecisionCode(mConfig.precision);

    if (program) {
        // The set code follows the best task's own instruction set; simple programs are
        // stored as math, whose first six opcodes are the simple set.
        size_t index = 0;
        while (mTasks[index] != best) {
            ++index;
        }
        MathType const mathType = mConfig.fitTaskConfigs[index].mathType;
        bytes[programSetOffset] = SetCode(mathType == MathType::fuzzy ? mathType : MathType::math);
        unsigned char* cursor = bytes.data() + programHeadSize;
        best->solver->GetBinaryModel(cursor, true);
        return bytes;
    }
    uint64_t const count = mTasks.size();
    std::memcpy(bytes.data() + countOffset, &count, sizeof(count));
    unsigned char* cursor = bytes.data() + modelHeadSize;
    for (size_t i = 0; i < mTasks.size(); ++i) {
        *cursor++ = SetCode(mConfig.fitTaskConfigs[i].mathType);
        mTasks[i]->solver->GetBinaryModel(cursor, false);
    }
    return bytes;  // ends with the zero byte after the last task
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
