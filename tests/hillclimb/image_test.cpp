// Tests of the solver's state image: layout, round trips and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "search_fixtures.h"
#include "symbolic_regression/hillclimb/solver.h"

namespace {

using namespace SearchFixtures;
using SymbolicRegression::Utils::randomState;

using Bytes = std::vector<unsigned char>;

template <typename V>
V ReadAt(Bytes const& bytes, size_t offset) {
    V value;
    std::memcpy(&value, bytes.data() + offset, sizeof(V));
    return value;
}

template <typename V>
void WriteAt(Bytes& bytes, size_t offset, V value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(V));
}

// Offsets in an image of the run's settings (8 constants of s bytes, 32
// instructions): the best record starts at 16, record i of the population at
// Population(i).
template <typename T>
struct Layout {
    static constexpr size_t record = 40 + 8 * sizeof(T) + 32 * 16;
    static constexpr size_t count = 16 + record;
    static size_t Population(size_t i) { return count + 8 + i * record; }
    static size_t Instruction(size_t recordStart, size_t k) {
        return recordStart + 16 + 8 * sizeof(T) + 16 * k;
    }
};

// Reads the first `size` bytes of an image from a heap buffer of exactly
// that size, so that the address sanitizer reports any read past its end.
template <typename TSolver>
bool Restore(TSolver& solver, Bytes const& bytes, size_t* consumed = nullptr,
             size_t size = SIZE_MAX) {
    size = std::min(size, bytes.size());
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (size != 0) {
        std::memcpy(buffer.get(), bytes.data(), size);
    }
    unsigned char* cursor = buffer.get();
    bool const taken = solver.SetBinaryModel(cursor, buffer.get() + size);
    if (consumed != nullptr) {
        *consumed = static_cast<size_t>(cursor - buffer.get());
    }
    if (!taken) {
        EXPECT_EQ(cursor, buffer.get());
    }
    return taken;
}

// A solver after its initialisation and a few search iterations.
template <typename TSolver>
std::unique_ptr<TSolver> Searched(uint64_t seed) {
    using T = typename Variant<TSolver>::Value;
    auto const ds = MakeData<T>(300);
    auto solver = std::make_unique<TSolver>(runSettings);
    randomState = seed;
    solver->Initialize(*ds);
    Iterations(*solver, *ds, 50);
    return solver;
}

template <typename TSolver>
class ImageTest : public testing::Test {};
using Variants = testing::Types<FloatMath, DoubleSimple, FloatFuzzy, DoubleFuzzy>;
TYPED_TEST_SUITE(ImageTest, Variants);

TYPED_TEST(ImageTest, NewSolverLayout) {
    using T = typename Variant<TypeParam>::Value;
    using L = Layout<T>;
    TypeParam const solver(runSettings);
    Bytes const full = ImageOf(solver, false);
    Bytes const program = ImageOf(solver, true);
    ASSERT_EQ(full.size(), sizeof(T) == 4 ? 37984u : 40064u);
    ASSERT_EQ(program.size(), sizeof(T) == 4 ? 608u : 640u);
    EXPECT_EQ(solver.BinarySize(false), full.size());
    EXPECT_EQ(solver.BinarySize(true), program.size());

    // Settings, then n = 8 zero constants, m = 32 zero instructions and the
    // measures of a new record.
    Bytes expected(L::count);
    WriteAt(expected, 0, runSettings);
    WriteAt<uint64_t>(expected, 16, 8);
    WriteAt<uint64_t>(expected, 24 + 8 * sizeof(T), 32);
    WriteAt(expected, L::count - 24, -DBL_MAX);
    WriteAt(expected, L::count - 16, DBL_MAX);
    WriteAt(expected, L::count - 8, 1.0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), program.begin()));
    EXPECT_EQ(ReadAt<uint64_t>(program, L::count), 0u);
    EXPECT_EQ(ReadAt<uint64_t>(full, L::count), 64u);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_TRUE(
            std::equal(expected.begin() + 16, expected.end(), full.begin() + L::Population(i)));
    }
}

TYPED_TEST(ImageTest, RoundTripsInBothForms) {
    auto const source = Searched<TypeParam>(77);
    for (bool programOnly : {false, true}) {
        SCOPED_TRACE(programOnly);
        Bytes const image = ImageOf(*source, programOnly);
        TypeParam restored(runSettings);
        size_t consumed = 0;
        ASSERT_TRUE(Restore(restored, image, &consumed));
        EXPECT_EQ(consumed, image.size());
        EXPECT_TRUE(restored.mInitialized);
        EXPECT_EQ(restored.mProgramOnly, programOnly);
        EXPECT_EQ(ImageOf(restored, programOnly), image);
        EXPECT_TRUE(restored.mTestBatches.empty());
        EXPECT_TRUE(restored.mFullBatches.empty());

        // Masks and used-constant lists are rebuilt as the analysis gives them.
        EXPECT_EQ(restored.mBest.code.mMask, source->mBest.code.mMask);
        EXPECT_EQ(restored.mBest.code.mUsedConstants, source->mBest.code.mUsedConstants);
        ASSERT_EQ(restored.mStorage.mCodes.size(), 64u);
        for (size_t i = 0; i < 64; ++i) {
            auto const& slot = restored.mStorage.mCodes[i];
            if (programOnly) {
                EXPECT_EQ(slot.code.mMask, 0u);
                EXPECT_EQ(slot.Score(), DBL_MAX);
            } else {
                EXPECT_EQ(slot.code.mMask, source->mStorage.mCodes[i].code.mMask);
                EXPECT_EQ(slot.code.mUsedConstants, source->mStorage.mCodes[i].code.mUsedConstants);
            }
        }
    }
}

// Images follow one another in a buffer; a population of any size, reserved
// fields and non-finite measures come back as they were.
TYPED_TEST(ImageTest, ConsecutiveImagesAndOddContents) {
    auto first = Searched<TypeParam>(5);
    auto second = Searched<TypeParam>(6);
    second->mStorage.mCodes.resize(3);
    second->mStorage.mCodes[0].mse = std::numeric_limits<double>::quiet_NaN();
    second->mStorage.mCodes[1].r2 = -std::numeric_limits<double>::infinity();
    second->mStorage.mCodes[2].code.mInstructions[4].reserved = 0xdeadbeef;
    second->mBest.mse = DBL_MAX;
    Bytes joined = ImageOf(*first, false);
    Bytes const tail = ImageOf(*second, false);
    size_t const split = joined.size();
    joined.insert(joined.end(), tail.begin(), tail.end());

    TypeParam a(runSettings);
    TypeParam b(runSettings);
    unsigned char* cursor = joined.data();
    unsigned char const* end = joined.data() + joined.size();
    ASSERT_TRUE(a.SetBinaryModel(cursor, end));
    EXPECT_EQ(cursor, joined.data() + split);
    ASSERT_TRUE(b.SetBinaryModel(cursor, end));
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(ImageOf(a, false), ImageOf(*first, false));
    EXPECT_EQ(ImageOf(b, false), tail);
    EXPECT_EQ(b.mStorage.mCodes.size(), 3u);
    EXPECT_TRUE(std::isnan(b.mStorage.mCodes[0].mse));
    EXPECT_EQ(b.mStorage.mCodes[2].code.mInstructions[4].reserved, 0xdeadbeefu);
}

// One change to a valid image per case: the reader takes the image exactly
// when the change keeps it within the limits its solver can run.
TEST(Image, RefusesWhatTheSolverCannotRun) {
    using L = Layout<float>;
    auto source = Searched<FloatMath>(9);
    source->mStorage.mCodes.resize(2);
    Bytes const valid = ImageOf(*source, false);
    size_t const firstResult = 3 + 8;
    size_t const lastInstruction = L::Instruction(16, 31);

    struct Case {
        char const* name;
        size_t offset;
        uint64_t value;
        size_t width;
        bool taken;
    };
    Case const cases[] = {
        {"inputCount", 0, 4, 4, false},
        {"constCount", 4, 7, 4, false},
        {"codeSize", 8, 31, 4, false},
        {"outputCount", 12, 2, 4, false},
        {"constants of the best", 16, 7, 8, false},
        {"instructions of the best", 24 + 32, 33, 8, false},
        {"first operand of instruction 0", L::Instruction(16, 0), firstResult, 4, false},
        {"highest first operand of instruction 0", L::Instruction(16, 0), firstResult - 1, 4, true},
        {"second operand of the last", lastInstruction + 4, firstResult + 31, 4, false},
        {"highest second operand of the last", lastInstruction + 4, firstResult + 30, 4, true},
        {"opcode beyond the set", lastInstruction + 8, 15, 4, false},
        {"last opcode of the set", lastInstruction + 8, 14, 4, true},
        {"operand of a population record", L::Instruction(L::Population(1), 5) + 4, firstResult + 5,
         4, false},
        {"population count too large", L::count, 3, 8, false},
        {"population count beyond memory", L::count, uint64_t{1} << 63, 8, false},
        {"population count smaller", L::count, 1, 8, true},
        {"no population", L::count, 0, 8, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = valid;
        std::memcpy(image.data() + c.offset, &c.value, c.width);
        FloatMath solver(runSettings);
        Bytes const before = ImageOf(solver, false);
        size_t consumed = 0;
        EXPECT_EQ(Restore(solver, image, &consumed), c.taken);
        if (c.taken) {
            EXPECT_EQ(consumed, solver.BinarySize(solver.mProgramOnly));
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + consumed,
                                   ImageOf(solver, solver.mProgramOnly).begin()));
        } else {
            EXPECT_FALSE(solver.mInitialized);
            EXPECT_FALSE(solver.mProgramOnly);
            EXPECT_EQ(ImageOf(solver, false), before);
        }
    }
}

// Settings outside the program model are refused even when the solver was
// built with them: no input to reach, other than one output, or a code size
// outside the 64 bits of the reachability mask.
TEST(Image, RefusesSettingsOutsideTheModel) {
    CodeSettings const cases[] = {
        {3, 8, 0, 1}, {3, 8, 65, 1}, {0, 8, 32, 1}, {3, 8, 32, 0}, {3, 8, 32, 2}};
    for (CodeSettings const& settings : cases) {
        SCOPED_TRACE(testing::Message() << settings.inputCount << " " << settings.codeSize << " "
                                        << settings.outputCount);
        DoubleSimple const source(settings);
        DoubleSimple solver(settings);
        EXPECT_FALSE(Restore(solver, ImageOf(source, true)));
        EXPECT_FALSE(solver.mInitialized);
    }
}

// Every proper prefix of a valid image is refused without a read past its
// end. A population of 8 records keeps the number of prefixes small.
TEST(Image, RefusesEveryTruncation) {
    auto source = Searched<DoubleFuzzy>(3);
    source->mStorage.mCodes.resize(8);
    for (bool programOnly : {true, false}) {
        Bytes const image = ImageOf(*source, programOnly);
        DoubleFuzzy solver(runSettings);
        for (size_t length = 0; length < image.size(); ++length) {
            ASSERT_FALSE(Restore(solver, image, nullptr, length)) << length;
        }
        EXPECT_FALSE(solver.mInitialized);
        EXPECT_EQ(ImageOf(solver, false), ImageOf(DoubleFuzzy(runSettings), false));
        EXPECT_TRUE(Restore(solver, image));
    }
}

// Random byte changes: an image is either refused untouched, or taken and
// then written back byte for byte, and the restored solver analyses,
// prints, evaluates and searches safely.
TEST(Image, DamagedImagesAreRefusedOrSafe) {
    auto const source = Searched<FloatMath>(11);
    auto const ds = MakeData<float>(100);
    for (bool programOnly : {false, true}) {
        Bytes const valid = ImageOf(*source, programOnly);
        uint64_t x = 0xfeedface12345ULL + programOnly;
        int taken = 0;
        for (int trial = 0; trial < 400; ++trial) {
            Bytes image = valid;
            x = XorshiftStep(x);
            int const flips = 1 + static_cast<int>(x % 3);
            for (int f = 0; f < flips; ++f) {
                x = XorshiftStep(x);
                image[x % image.size()] ^= static_cast<unsigned char>(1 + (x >> 32) % 255);
            }
            FloatMath solver(runSettings);
            size_t consumed = 0;
            if (!Restore(solver, image, &consumed)) {
                ASSERT_FALSE(solver.mInitialized);
                continue;
            }
            ++taken;
            Bytes const again = ImageOf(solver, solver.mProgramOnly);
            ASSERT_EQ(consumed, again.size());
            ASSERT_TRUE(std::equal(again.begin(), again.end(), image.begin()));
            solver.GetExpression(solver.mBest);
            for (auto& record : solver.mStorage.mCodes) {
                solver.mMachine.ComputeSqErr(*ds, record.code, {}, true);
            }
            if (!solver.mProgramOnly) {
                Iterations(solver, *ds, 5);
            }
        }
        EXPECT_GT(taken, 0);
    }
}

}  // namespace
