// The xorshift generator: steps, per-thread states and conversions to reals.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <thread>
#include <vector>

#include "symbolic_regression/utils/random.h"

namespace {

using namespace SymbolicRegression::Utils;

// Expected values below were computed independently (Python, arbitrary-size
// integers masked to 64 bits).
constexpr uint64_t initial = 0xf1ec5ca35791df4bULL;

/// Sets the calling thread's state for one test and restores it afterwards.
class Random : public testing::Test {
protected:
    void SetUp() override { mSaved = randomState; }
    void TearDown() override { randomState = mSaved; }

private:
    uint64_t mSaved = 0;
};

TEST_F(Random, StepsFromTheInitialState) {
    randomState = initial;
    EXPECT_EQ(NextRandom(), 0xf6f75b7d52ca4e35ULL);
    EXPECT_EQ(NextRandom(), 0x9c2f66b3bce8f7e9ULL);
    EXPECT_EQ(NextRandom(), 0xb6011daf07ddfc46ULL);
    EXPECT_EQ(randomState, 0xb6011daf07ddfc46ULL);  // the state is the last draw
}

// A local copy gives the thread's own draws and leaves the state where
// stepping it draw by draw would have left it, only once it goes away.
TEST_F(Random, LocalCopyDrawsTheSameAndWritesBackOnce) {
    randomState = initial;
    {
        LocalRandom random;
        EXPECT_EQ(random.Next(), 0xf6f75b7d52ca4e35ULL);
        EXPECT_EQ(random.Next(), 0x9c2f66b3bce8f7e9ULL);
    }
    EXPECT_EQ(randomState, 0x9c2f66b3bce8f7e9ULL);
    { LocalRandom unused; }  // no draw, no change
    EXPECT_EQ(NextRandom(), 0xb6011daf07ddfc46ULL);
}

// The masked form for powers of two and the plain one otherwise give r % n
// for every draw, the extremes included.
TEST(RandomRemainder, EqualsTheRemainderForEveryDivisor) {
    uint64_t const divisors[] = {
        1, 2, 3, 5, 6, 8, 15, 16, 63, 64, 1000, 1ULL << 32, (1ULL << 63) + 1, 1ULL << 63, ~0ULL};
    uint64_t draws[64] = {1, 2, 63, 64, 65, 1ULL << 63, ~0ULL, ~0ULL - 1};
    uint64_t x = initial;
    for (size_t i = 8; i < std::size(draws); ++i) {
        x = XorshiftStep(x);
        draws[i] = x;
    }
    for (uint64_t n : divisors) {
        for (uint64_t r : draws) {
            ASSERT_EQ(DrawRemainder(r, n), r % n) << r << " % " << n;
        }
    }
}

TEST(RandomDerivation, ThreadStatesFromSeed) {
    struct Case {
        uint64_t seed;
        std::array<uint64_t, 4> threads;
    };
    Case const cases[] = {
        {0, {initial, 0xda35d73d8440c32eULL, 0x9f2dd494562f0a9bULL, 0xcaed199ebbaff39dULL}},
        {1,
         {0xf1ec5ca35791df4aULL, 0xf174fefa77e6045fULL, 0x5224002c7d85221bULL,
          0xfa44a61d9bfc0bd3ULL}},
        {42,
         {0xf1ec5ca35791df61ULL, 0x6b8cdb665554e7d3ULL, 0xce5e9421123402a6ULL,
          0xcadf46a72356789cULL}},
        // The seed equal to the initial state would zero the state: it falls
        // back to the initial state, and so derives like seed 0.
        {initial, {initial, 0xda35d73d8440c32eULL, 0x9f2dd494562f0a9bULL, 0xcaed199ebbaff39dULL}},
        // s0 + 1 * 0x9E3779B97F4A7C15 wraps to 0, which mixes to 0: thread 1
        // falls back to the initial state.
        {initial ^ 0x61c8864680b583ebULL,
         {0x61c8864680b583ebULL, initial, 0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << std::hex << c.seed);
        EXPECT_EQ(SeededRandomState(c.seed), c.threads[0]);
        for (uint64_t i = 0; i < c.threads.size(); ++i) {
            EXPECT_EQ(ThreadRandomState(c.seed, i), c.threads[i]) << "thread " << i;
        }
    }
}

TEST(RandomThreads, EachThreadDrawsFromItsOwnState) {
    constexpr uint64_t seed = 42;
    constexpr int threads = 4;
    constexpr int draws = 1000;
    std::vector<uint64_t> last(threads, 0);
    std::vector<uint64_t> firstState(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            firstState[t] = randomState;  // a new thread starts from the initial state
            randomState = ThreadRandomState(seed, static_cast<uint64_t>(t));
            for (int i = 0; i < draws; ++i) {
                last[t] = NextRandom();
            }
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(firstState[t], initial);
    }
    // Computed from thread 3's derived state, 1000 steps on.
    EXPECT_EQ(last[3], 0x12bc3e9511f9e9aaULL);
    // Thread 0 of a run makes the plain seeded sequence.
    uint64_t x = initial ^ seed;
    for (int i = 0; i < draws; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    EXPECT_EQ(last[0], x);
}

TEST_F(Random, LowBitsAreEvenlySpread) {
    // The mutation tests compare the low ten bits with small thresholds and the
    // search takes remainders of whole draws: both need well spread low bits.
    randomState = initial;
    constexpr int draws = 1 << 20;
    std::vector<int> patterns(1024, 0);
    int below50 = 0;
    int remainderBelow150 = 0;
    for (int i = 0; i < draws; ++i) {
        uint64_t const r = NextRandom();
        ++patterns[r & 1023];
        below50 += (r & 1023) < 50;
        remainderBelow150 += r % 1000 < 150;
    }
    for (int count : patterns) {  // 1024 expected per pattern
        EXPECT_GT(count, 850);
        EXPECT_LT(count, 1200);
    }
    EXPECT_NEAR(below50, draws * 50.0 / 1024, 600);
    EXPECT_NEAR(remainderBelow150, draws * 0.15, 1100);
}

TEST(RandomConversion, Boundaries) {
    struct Case {
        uint64_t draw;
        float unitFloat;
        double unitDouble;
        float signedFloat;
        double signedDouble;
    };
    constexpr uint64_t top = ~uint64_t{0};
    Case const cases[] = {
        {top, 1.0f, 1.0, 1.0f, 1.0},
        // Halfway between the last float below 2^64 and 2^64: ties to even, up.
        {top - 0x7fffffffffULL, 1.0f, 1.0 - 0x1p-25, 1.0f, 1.0 - 0x1p-24},
        // Just below it: float rounds down; double still rounds to 2^64 - 2^39.
        {top - 0x7fffffffffULL - 1, 1.0f - 0x1p-24f, 1.0 - 0x1p-25, 1.0f - 0x1p-23f, 1.0 - 0x1p-24},
        // Halfway below 2^64 in double.
        {top - 1023, 1.0f, 1.0, 1.0f, 1.0},
        {top - 1024, 1.0f, 1.0 - 0x1p-53, 1.0f, 1.0 - 0x1p-52},
        {uint64_t{1} << 63, 0.5f, 0.5, 0.0f, 0.0},  // the top bit is not a sign
        {1, 0x1p-64f, 0x1p-64, -1.0f, -1.0},        // below half an ulp of -1
        {3ULL << 62, 0.75f, 0.75, 0.5f, 0.5},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "draw " << std::hex << c.draw);
        EXPECT_EQ(DrawToUnit<float>(c.draw), c.unitFloat);
        EXPECT_EQ(DrawToUnit<double>(c.draw), c.unitDouble);
        EXPECT_EQ(DrawToSigned<float>(c.draw), c.signedFloat);
        EXPECT_EQ(DrawToSigned<double>(c.draw), c.signedDouble);
    }
}

TEST(RandomConversion, RealsRoundAsTheUnsignedConversion) {
    constexpr uint64_t high = uint64_t{1} << 63;
    // Ties and the values one above them, where only the lowest bit decides
    // the rounding once the top bit is set (float: half an ulp at 2^63 is
    // 2^39; double: 2^10), and the ends of both halves.
    std::vector<uint64_t> draws = {0,
                                   1,
                                   high - 1,
                                   high,
                                   high + 1,
                                   high + (uint64_t{1} << 39),
                                   high + (uint64_t{1} << 39) + 1,
                                   high + (uint64_t{3} << 39),
                                   high + (uint64_t{1} << 10),
                                   high + (uint64_t{1} << 10) + 1,
                                   high + (uint64_t{3} << 10),
                                   (uint64_t{1} << 39) + 1,
                                   ~uint64_t{0}};
    for (uint64_t x = initial; draws.size() < 200000;) {
        x = XorshiftStep(x);
        draws.push_back(x);
    }
    for (uint64_t draw : draws) {
        ASSERT_EQ(DrawToReal<float>(draw), static_cast<float>(draw)) << std::hex << draw;
        ASSERT_EQ(DrawToReal<double>(draw), static_cast<double>(draw)) << std::hex << draw;
    }
}

}  // namespace
