// Model tasks, the choice of the best task, and the model and program file formats.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "config.h"
#include "model.h"
#include "symbolic_regression/hillclimb/search_tuning.h"
#include "tests/support/xorshift.h"

namespace {

using namespace pexil;
using namespace pexil::test;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Builds a configuration for the given thread count, problem and precision, then lets
// CreateThreadsParameters derive the per-task configs from it. Going by the format table, math
// with 8 threads yields set codes 0 for task 0 and 1 for tasks 1 to 7, while math with 1 thread
// yields 1.
Config FitConfig(uint64_t threads, MathType problem, EDataType precision) {
    Config config;
    config.numThreads = threads;
    config.problem = problem;
    config.precision = precision;
    CreateThreadsParameters(config);
    return config;
}

// A model created for the configuration whose tasks have searched a small data set.
void CreateFitted(Model& model, Config const& config) {
    // The data set has 100 rows and its element type follows the configured precision, so f64
    // models are searched on double data and every other precision on float data.
    model.Create(runSettings, config);
    if (config.precision == EDataType::f64) {
        Dataset<double> dataset(100, runSettings);
        FillLinear(dataset);
        FitQuickly(model, dataset);
    } else {
        Dataset<float> dataset(100, runSettings);
        FillLinear(dataset);
        FitQuickly(model, dataset);
    }
}

// One row of the file format table: the configuration to fit and the sizes and set-code bytes its
// model and program files are expected to have.
struct FormatCase {
    std::string name;
    uint64_t threads;
    MathType problem;
    EDataType precision;
    // Whole model file size in bytes: a 25-byte head, one equal-sized record per task, and one
    // final zero byte.
    size_t modelSize;
    std::vector<unsigned char> setCodes;  // model file, per task
    // Whole program file size; its set-code byte sits at offset 17.
    size_t programSize;
    unsigned char programSetCode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(FormatCase const& c, std::ostream* os) {
    *os << c.name;
}

class FileFormat : public ::testing::TestWithParam<FormatCase> {};

// Save, load and save again: sizes, codes and bytes as the formats give them.
TEST_P(FileFormat, RoundTripsByteForByte) {
    FormatCase const& c = GetParam();
    TempDir dir;
    std::string const modelPath = dir.File("model.bin");
    std::string const programPath = dir.File("program.bin");

    Model model;
    CreateFitted(model, FitConfig(c.threads, c.problem, c.precision));
    CaptureStdout();
    // Each save prints its size to stdout, so the output is captured and checked against the
    // table.
    ASSERT_TRUE(model.Save(modelPath));
    ASSERT_TRUE(model.SaveProgram(programPath));
    EXPECT_EQ(GetCapturedStdout(), "save model size=" + std::to_string(c.modelSize) +
                                       "\nsave program size=" + std::to_string(c.programSize) +
                                       "\n");

    std::vector<unsigned char> const modelBytes = ReadBytes(modelPath);
    ASSERT_EQ(modelBytes.size(), c.modelSize);
    // Byte 16 follows the 16 bytes of run settings and holds the precision: 1 for f64, 0
    // otherwise.
    EXPECT_EQ(modelBytes[16], c.precision == EDataType::f64 ? 1 : 0);
    uint64_t count = 0;
    // Bytes 17 to 24 hold the task count, read in the machine's byte order.
    std::memcpy(&count, modelBytes.data() + 17, 8);
    EXPECT_EQ(count, c.threads);
    // Every task record has the same size, e.g. FloatMathOne: (38011 - 26) / 1 = 37985, and
    // FloatMathEight: (303906 - 26) / 8 = 37985 as well.
    size_t const record = (c.modelSize - 26) / c.threads;
    for (size_t i = 0; i < c.threads; ++i) {
        // Each record opens with its task's set code, so record i starts at 25 + i * record.
        EXPECT_EQ(modelBytes[25 + i * record], c.setCodes[i]) << "task " << i;
    }
    // The byte after the last record is zero.
    EXPECT_EQ(modelBytes.back(), 0);

    std::vector<unsigned char> const programBytes = ReadBytes(programPath);
    ASSERT_EQ(programBytes.size(), c.programSize);
    EXPECT_EQ(programBytes[17], c.programSetCode);
    // The files are the model's images.
    EXPECT_EQ(model.Encode(FileKind::model), modelBytes);
    // Encode yields the exact bytes that Save and SaveProgram write.
    EXPECT_EQ(model.Encode(FileKind::program), programBytes);

    Model loaded;
    CaptureStdout();
    // A load prints its size just as a save does.
    ASSERT_EQ(loaded.Load(modelPath), LoadResult::loaded);
    EXPECT_EQ(GetCapturedStdout(), "load model size=" + std::to_string(c.modelSize) + "\n");
    EXPECT_EQ(loaded.mConfig.precision, c.precision);
    ASSERT_EQ(loaded.mTasks.size(), c.threads);
    ASSERT_EQ(loaded.mConfig.fitTaskConfigs.size(), c.threads);
    CaptureStdout();
    ASSERT_TRUE(loaded.Save(dir.File("again.bin")));
    GetCapturedStdout();
    // Re-saving a loaded model has to reproduce the original bytes exactly, which shows the load
    // kept every field that the encoding writes.
    EXPECT_EQ(ReadBytes(dir.File("again.bin")), modelBytes);

    Model program;
    CaptureStdout();
    // A program file rebuilds a model with one task, whose best program keeps the score of the
    // source model's best.
    ASSERT_EQ(program.LoadProgram(programPath), LoadResult::loaded);
    ASSERT_TRUE(program.SaveProgram(dir.File("again.bin")));
    EXPECT_EQ(GetCapturedStdout(), "load program size=" + std::to_string(c.programSize) +
                                       "\nsave program size=" + std::to_string(c.programSize) +
                                       "\n");
    EXPECT_EQ(program.mTasks.size(), 1u);
    EXPECT_EQ(program.mConfig.precision, c.precision);
    EXPECT_EQ(ReadBytes(dir.File("again.bin")), programBytes);
    EXPECT_EQ(program.GetBest()->solver->Score(), model.GetBest()->solver->Score());
}

// Program files are 626 bytes for f32 and 658 for f64, whatever the thread count or problem; fuzzy
// tasks carry set code 2 and simple tasks 0.
const std::vector<FormatCase> formatCases = {
    {"FloatMathEight", 8, MathType::math, EDataType::f32, 303906, {0, 1, 1, 1, 1, 1, 1, 1}, 626, 1},
    {"FloatMathOne", 1, MathType::math, EDataType::f32, 38011, {1}, 626, 1},
    {"DoubleMathEight",
     8,
     MathType::math,
     EDataType::f64,
     320546,
     {0, 1, 1, 1, 1, 1, 1, 1},
     658,
     1},
    {"FloatSimpleTwo", 2, MathType::simple, EDataType::f32, 75996, {0, 0}, 626, 1},
    {"DoubleFuzzyThree", 3, MathType::fuzzy, EDataType::f64, 120221, {2, 2, 2}, 658, 2},
};

INSTANTIATE_TEST_SUITE_P(Model, FileFormat, ::testing::ValuesIn(formatCases),
                         [](auto const& info) { return info.param.name; });

// Decoding maps bytes out of range to a default instead of refusing them, and saving writes the
// normalized codes back.
TEST(ModelFile, ReadsCodesLeniently) {
    TempDir dir;
    Model model;
    CreateFitted(model, FitConfig(2, MathType::math, EDataType::f64));
    CaptureStdout();
    ASSERT_TRUE(model.Save(dir.File("m.bin")));
    std::vector<unsigned char> bytes = ReadBytes(dir.File("m.bin"));
    bytes[16] = 7;  // any nonzero precision byte is f64
    bytes[25] = 9;  // an unknown set byte is simple (this task is simple)
    WriteBytes(dir.File("m.bin"), bytes);

    Model loaded;
    ASSERT_EQ(loaded.Load(dir.File("m.bin")), LoadResult::loaded);
    EXPECT_EQ(loaded.mConfig.precision, EDataType::f64);
    EXPECT_EQ(loaded.mConfig.fitTaskConfigs[0].mathType, MathType::simple);
    EXPECT_EQ(loaded.mConfig.fitTaskConfigs[1].mathType, MathType::math);
    ASSERT_TRUE(loaded.Save(dir.File("m.bin")));
    GetCapturedStdout();
    bytes = ReadBytes(dir.File("m.bin"));
    // After the round trip, the precision byte 7 was written back as 1 and the unknown set byte 9
    // as 0.
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(bytes[25], 0);
}

// A missing file, an empty file and an empty path all count as absent: nothing is printed and the
// model gains no tasks.
TEST(ModelFile, MissingOrEmptyFileIsAbsent) {
    TempDir dir;
    WriteBytes(dir.File("empty.bin"), {});
    for (std::string const& path :
         {dir.File("missing.bin"), dir.File("empty.bin"), std::string()}) {
        Model model;
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(model.Load(path), LoadResult::absent);
        EXPECT_EQ(model.LoadProgram(path), LoadResult::absent);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_TRUE(model.mTasks.empty());
    }
}

// Bytes decode as a file's do, with the name they are given in the messages.
TEST(ModelFile, DecodesBytesWithoutAFile) {
    // Ten zero bytes are too short to hold even a head, so they decode as invalid rather than
    // absent.
    std::vector<unsigned char> const cut(10, 0);
    for (FileKind const kind : {FileKind::model, FileKind::program}) {
        std::string const name = kind == FileKind::model ? "model" : "program";
        Model model;
        CaptureStdout();
        CaptureStderr();
        // Empty bytes are absent and print nothing, not even the size line.
        EXPECT_EQ(model.Decode(kind, {}, "image"), LoadResult::absent);
        EXPECT_EQ(model.Decode(kind, cut, "image"), LoadResult::invalid);
        EXPECT_EQ(GetCapturedStdout(), "load " + name + " size=10\n");
        EXPECT_EQ(GetCapturedStderr(), "error: invalid " + name + " file image\n");
        EXPECT_TRUE(model.mTasks.empty());
        // With no tasks there is no best program, so the program image encodes as empty.
        EXPECT_TRUE(model.Encode(FileKind::program).empty());
    }
}

// A hand-built model file of 26 bytes: settings, precision byte 0, task count 0 and the final zero
// byte.
TEST(ModelFile, NoTasksLoadsWithoutBest) {
    TempDir dir;
    std::vector<unsigned char> bytes;
    Put(bytes, runSettings);
    bytes.push_back(0);
    Put(bytes, uint64_t{0});
    bytes.push_back(0);
    WriteBytes(dir.File("m.bin"), bytes);

    Model model;
    CaptureStdout();
    EXPECT_EQ(model.Load(dir.File("m.bin")), LoadResult::loaded);
    EXPECT_EQ(GetCapturedStdout(), "load model size=26\n");
    EXPECT_TRUE(model.mTasks.empty());
    // With no tasks, GetBest returns null and SaveProgram fails, since there is no program to
    // write.
    EXPECT_EQ(model.GetBest(), nullptr);
    EXPECT_FALSE(model.SaveProgram(dir.File("p.bin")));
}

TEST(ModelFile, SaveReportsAFileThatCannotBeWritten) {
    TempDir dir;
    Model model;
    // The model is created but never fitted, yet its encoded size, 38011, matches the fitted
    // one-thread float math file.
    model.Create(runSettings, FitConfig(1, MathType::math, EDataType::f32));
    CaptureStdout();
    CaptureStderr();
    EXPECT_FALSE(model.Save(dir.File("missing/m.bin")));
    EXPECT_FALSE(model.Save(""));  // names no file: nothing to report
    // The size line is printed before any write attempt, so it appears for both failed saves.
    EXPECT_EQ(GetCapturedStdout(), "save model size=38011\nsave model size=38011\n");
    EXPECT_EQ(GetCapturedStderr(),
              "error: cannot write model file " + dir.File("missing/m.bin") + "\n");
}

// A stub whose score is given: the choice of the best task looks at nothing else.
class ScoreOnly : public NullSolver {
public:
    // Only Score is overridden; every other call goes to NullSolver.
    explicit ScoreOnly(double score) : mScore(score) {}
    double Score() const override { return mScore; }

private:
    double mScore;
};

// Scores of NaN, infinity and DBL_MAX never win; among the rest the first smallest wins, and with
// no candidates GetBest is null.
TEST(Model, BestIsTheFirstSmallestFiniteScore) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> scores;
        int best;  // -1: none
    };
    // E.g. {3, 2, 2} picks index 1, the first 2; {1e300, DBL_MAX, 0} picks index 2; {DBL_MAX}
    // picks none.
    const std::vector<Case> cases = {
        {{3.0, 2.0, 2.0}, 1},       {{nan, 5.0}, 1}, {{DBL_MAX}, -1}, {{}, -1}, {{inf, nan}, -1},
        {{1e300, DBL_MAX, 0.0}, 2},
    };
    for (Case const& c : cases) {
        Model model;
        for (double score : c.scores) {
            model.mTasks.push_back(new FitTask);
            model.mTasks.back()->solver = new ScoreOnly(score);
        }
        FitTask* expected = c.best < 0 ? nullptr : model.mTasks[static_cast<size_t>(c.best)];
        EXPECT_EQ(model.GetBest(), expected) << ::testing::PrintToString(c.scores);
    }
}

// Damaged and foreign files: refused with one error line, the model left as it was.
class DamagedFile : public ::testing::Test {
protected:
    // Each test starts from the saved files of one fitted float math task with one thread.
    void SetUp() override {
        Model model;
        CreateFitted(model, FitConfig(1, MathType::math, EDataType::f32));
        CaptureStdout();
        ASSERT_TRUE(model.Save(mDir.File("m.bin")));
        ASSERT_TRUE(model.SaveProgram(mDir.File("p.bin")));
        GetCapturedStdout();
        mModel = ReadBytes(mDir.File("m.bin"));
        mProgram = ReadBytes(mDir.File("p.bin"));
    }

    // Loads `bytes` as a model (program) file into a default model.
    LoadResult Load(std::vector<unsigned char> const& bytes, bool program) {
        // Each call overwrites the same file, so a case only ever sees the bytes it passed in.
        std::string const path = mDir.File("damaged.bin");
        WriteBytes(path, bytes);
        Model model;
        CaptureStdout();
        CaptureStderr();
        LoadResult const result = program ? model.LoadProgram(path) : model.Load(path);
        std::string const out = GetCapturedStdout();
        std::string const err = GetCapturedStderr();
        std::string const kind = program ? "program" : "model";
        EXPECT_EQ(out, "load " + kind + " size=" + std::to_string(bytes.size()) + "\n");
        // A refused load must print exactly one error line and leave the model as
        // default-constructed: no tasks, no task configs, zero inputs.
        if (result == LoadResult::invalid) {
            EXPECT_EQ(err, "error: invalid " + kind + " file " + path + "\n");
            EXPECT_TRUE(model.mTasks.empty());
            EXPECT_TRUE(model.mConfig.fitTaskConfigs.empty());
            EXPECT_EQ(model.mSettings.inputCount, 0u);
        } else {
            EXPECT_EQ(err, "");
        }
        return result;
    }

    // Copies the raw bytes of value into a copy of bytes at offset, in the machine's byte order;
    // offset plus sizeof(V) must lie within bytes.
    template <typename V>
    static std::vector<unsigned char> Patched(std::vector<unsigned char> bytes, size_t offset,
                                              V value) {
        std::memcpy(bytes.data() + offset, &value, sizeof(V));
        return bytes;
    }

    TempDir mDir;
    std::vector<unsigned char> mModel;    // one float math task
    std::vector<unsigned char> mProgram;  // its best program
};

TEST_F(DamagedFile, EveryCutIsRefused) {
    // Every proper prefix of the program file, from 1 byte up to one short of the full size, must
    // be refused.
    for (size_t length = 1; length < mProgram.size(); ++length) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> const cut(mProgram.begin(), mProgram.begin() + length);
        ASSERT_EQ(Load(cut, true), LoadResult::invalid);
    }
    // The model file's last byte is never read.
    for (size_t length = 1; length < mModel.size() - 1; length += length < 700 ? 1 : 97) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> const cut(mModel.begin(), mModel.begin() + length);
        ASSERT_EQ(Load(cut, false), LoadResult::invalid);
    }
    // Dropping only the final zero byte still loads, which shows that byte is never read.
    EXPECT_EQ(Load({mModel.begin(), mModel.end() - 1}, false), LoadResult::loaded);
}

TEST_F(DamagedFile, OutOfLimitsIsRefused) {
    // Image offsets: program file image at 18, model file image at 26; inside an image the
    // best program's first instruction follows its 8 float constants at 16 + 8 + 32 + 8.
    size_t const firstInstruction = 16 + 8 + 8 * 4 + 8;
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
        bool program;
    };
    // The program settings occupy offsets 0, 4, 8 and 12 for inputs, constants, instructions and
    // outputs; going by the names, each case breaks one limit or a consistency check.
    const std::vector<Case> cases = {
        {"NoInputs", Patched(mProgram, 0, uint32_t{0}), true},
        {"HugeInputCount", Patched(mProgram, 0, uint32_t{1} << 31), true},
        {"HugeConstCount", Patched(mProgram, 4, uint32_t{0xffffffff}), true},
        {"NoInstructions", Patched(mProgram, 8, uint32_t{0}), true},
        {"TooManyInstructions", Patched(mProgram, 8, uint32_t{65}), true},
        {"TwoOutputs", Patched(mProgram, 12, uint32_t{2}), true},
        {"ImageSettingsDiffer", Patched(mProgram, 18, uint32_t{2}), true},
        {"OperandAboveItsInstruction", Patched(mProgram, 18 + firstInstruction, uint32_t{3 + 8}),
         true},
        {"OpcodeBeyondTheSet", Patched(mProgram, 18 + firstInstruction + 8, uint32_t{15}), true},
        {"ModelHugeTaskCount", Patched(mModel, 17, uint64_t{1} << 40), false},
        {"ModelTwoTasksHoldingOne", Patched(mModel, 17, uint64_t{2}), false},
        {"ModelHugePopulation", Patched(mModel, 26 + 600, uint64_t{1} << 50), false},
        {"ModelImageSettingsDiffer", Patched(mModel, 26 + 12, uint32_t{3}), false},
        {"Text", std::vector<unsigned char>(700, 'x'), true},
    };
    // Every case has to be refused through the same path, which checks for the single error line
    // and the untouched model.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.bytes, c.program), LoadResult::invalid);
    }
}

// A file needing more inputs than the caller allows builds no solver, however many tasks
// its bytes announce: the solvers would be sized for inputs the data cannot supply. The
// refusal is reported by the load and leaves the model as it was.
TEST_F(DamagedFile, InputsBeyondTheLimitBuildNothing) {
    // The saved files need 3 inputs, so a limit of 2 columns is one short and a limit of 3 is just
    // enough.
    std::string const path = mDir.File("wide.bin");
    for (bool const program : {true, false}) {
        SCOPED_TRACE(program ? "program" : "model");
        WriteBytes(path, program ? mProgram : mModel);
        // Both columns 2 and 3 are tried, so one limit is refused and the other loads.
        for (uint32_t const columns : {uint32_t{2}, uint32_t{3}}) {
            Model model;
            InputLimit const limit{columns, "x.txt"};
            CaptureStdout();
            CaptureStderr();
            LoadResult const result =
                program ? model.LoadProgram(path, limit) : model.Load(path, limit);
            GetCapturedStdout();
            std::string const err = GetCapturedStderr();
            // When refused, the message names the needed input count and the table's columns, and
            // the model stays empty.
            if (columns < 3) {
                EXPECT_EQ(result, LoadResult::tooManyInputs);
                EXPECT_EQ(err, "error: model needs 3 inputs, feature table x.txt has 2 columns\n");
                EXPECT_TRUE(model.mTasks.empty());
                EXPECT_EQ(model.mSettings.inputCount, 0u);
            } else {
                EXPECT_EQ(err, "");
                EXPECT_EQ(result, LoadResult::loaded);
                EXPECT_EQ(model.mTasks.size(), 1u);
            }
        }
    }
}

TEST_F(DamagedFile, RandomBytesNeverReadOutOfBounds) {
    // Run under the sanitizers: each damaged file is either taken or refused.
    TestSupport::Xorshift rng{0x9e3779b97f4a7c15ULL};
    // The generator has a fixed seed, so every run damages the files in the same way.
    auto next = [&rng] { return rng.Next(); };
    for (int round = 0; round < 300; ++round) {
        bool const program = round % 2 == 0;
        std::vector<unsigned char> bytes = program ? mProgram : mModel;
        // Model files are only damaged within their first 700 bytes.
        size_t const limit = program ? bytes.size() : 700;  // heads and the best program
        // One to four bytes are overwritten per round; a byte can be hit twice or be given its old
        // value.
        for (uint64_t flips = next() % 4 + 1; flips > 0; --flips) {
            bytes[next() % limit] = static_cast<unsigned char>(next());
        }
        LoadResult const result = Load(bytes, program);
        // The damaged file is never empty, so the only allowed outcomes are loaded or invalid.
        EXPECT_NE(result, LoadResult::absent);
    }
}

// A model file is read no further than its head allows: at most 256 tasks (a run's most
// search threads), each with at most a full population, so a crafted head cannot make a load
// read or build more.
TEST_F(DamagedFile, NoMoreIsReadThanARunWrites) {
    // Tasks of the best program alone: the program file's image after its head.
    auto tasks = [this](uint64_t count) {
        // Builds a model file from the 17 settings and precision bytes of the real file, the
        // chosen task count, and count copies of set code 1 followed by the program file's image.
        std::vector<unsigned char> bytes(mModel.begin(), mModel.begin() + 17);
        Put(bytes, count);
        for (uint64_t i = 0; i < count; ++i) {
            bytes.push_back(1);
            bytes.insert(bytes.end(), mProgram.begin() + 18, mProgram.end());
        }
        bytes.push_back(0);
        return bytes;
    };
    // 256 tasks load, while 257 and 3000 are refused.
    EXPECT_EQ(Load(tasks(256), false), LoadResult::loaded);
    EXPECT_EQ(Load(tasks(257), false), LoadResult::invalid);
    EXPECT_EQ(Load(tasks(3000), false), LoadResult::invalid);

    // One record more than a full population, the count after the best program saying so.
    size_t const record = 16 + 8 * 4 + 32 * 16 + 24;
    // 26 + 16 + 584 = 626, the offset that ModelHugePopulation patches as 26 + 600.
    size_t const countOffset = 26 + 16 + record;
    std::vector<unsigned char> full = mModel;
    uint64_t population = 0;
    std::memcpy(&population, full.data() + countOffset, 8);
    // The saved file holds exactly a full population.
    ASSERT_EQ(population, SymbolicRegression::HillClimb::populationSize);
    std::vector<unsigned char> beyond = Patched(full, countOffset, population + 1);
    // Copies the last record, the 584 bytes before the final zero, in front of that zero, so the
    // bytes match the raised count of populationSize + 1.
    beyond.insert(beyond.end() - 1, full.end() - 1 - record, full.end() - 1);
    EXPECT_EQ(Load(full, false), LoadResult::loaded);
    EXPECT_EQ(Load(beyond, false), LoadResult::invalid);
}

TEST_F(DamagedFile, TrailingBytesAreIgnored) {
    std::vector<unsigned char> bytes = mProgram;
    // Ten 0xff bytes after a valid program file do not stop it from loading.
    bytes.insert(bytes.end(), 10, 0xff);
    EXPECT_EQ(Load(bytes, true), LoadResult::loaded);
}

}  // namespace
