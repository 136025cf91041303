// Once a solver is initialised, its search iterations allocate nothing per
// iteration. This binary replaces the global operator new to count
// allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "../hillclimb/search_fixtures.h"

namespace {

std::atomic<uint64_t> allocations{0};
thread_local bool counting = false;

// Out of line: a debugger can stop here to see what allocated.
[[gnu::noinline]] void CountAllocation() {
    allocations.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size, std::size_t alignment) {
    if (counting) {
        CountAllocation();
    }
    if (size == 0) {
        size = 1;
    }
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size, 0);
}
void* operator new[](std::size_t size) {
    return Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

using namespace SearchFixtures;
namespace Utils = SymbolicRegression::Utils;

template <typename TSolver>
class SearchAllocations : public ::testing::Test {};

using Variants =
    ::testing::Types<FloatSimple, DoubleSimple, FloatMath, DoubleMath, FloatFuzzy, DoubleFuzzy>;
TYPED_TEST_SUITE(SearchAllocations, Variants);

// 2,000 rows: 32 batches, so candidates go through the mini-batch, the 8 test
// batches and the 79 confirmation batches. Every program keeps room for its
// used-constant list, so after a short warm-up nothing allocates at all.
TYPED_TEST(SearchAllocations, IterationsAllocateNothingPerIteration) {
    using T = typename Variant<TypeParam>::Value;
    auto const ds = MakeData<T>(2000);
    Utils::randomState = Utils::ThreadRandomState(5, 0);
    TypeParam solver(runSettings);
    solver.Initialize(*ds);
    SymbolicRegression::HillClimb::SearchState<T, 64, Variant<TypeParam>::fuzzy> search(
        solver.mSettings, TypeParam::opCount, *ds, -1.0);
    uint64_t improvements = 0;
    auto callback = [&improvements](uint64_t, double, double) { ++improvements; };

    constexpr uint64_t warmUp = 100;
    constexpr uint64_t iterations = 3000;
    for (uint64_t k = 1; k <= warmUp; ++k) {
        solver.Iterate(search, *ds, callback, k);
    }
    allocations = 0;
    counting = true;
    for (uint64_t k = warmUp + 1; k <= warmUp + iterations; ++k) {
        solver.Iterate(search, *ds, callback, k);
    }
    counting = false;
    uint64_t const counted = allocations.load();
    ::testing::Test::RecordProperty("allocations", static_cast<int>(counted));
    EXPECT_EQ(counted, 0u);
    EXPECT_GT(improvements, 0u) << "no candidate reached the confirmation batches";
}

}  // namespace
