# PEXIL_SIMD selects the 32-byte AVX2 kernels (ON) or the portable build (OFF).
# Both give bit-identical results but for which NaN a few instructions pass on
# (README, Build options); the default follows the compiler and the machine
# that builds.
include(CheckCXXSourceRuns)
# Every processor with AVX2 also has BMI1, BMI2, LZCNT and POPCNT, which the
# bit operations of the search use; the check runs lzcnt and tzcnt, which
# older processors would run as bsr and bsf with other results.
set(PEXIL_AVX2_FLAGS -mavx2 -mno-fma -mbmi -mbmi2 -mlzcnt -mpopcnt)
list(JOIN PEXIL_AVX2_FLAGS " " CMAKE_REQUIRED_FLAGS)
check_cxx_source_runs([[
  #include <immintrin.h>
  int main() {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
        !__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("popcnt")) return 1;
    volatile unsigned long long one = 1, zero = 0;
    if (_lzcnt_u64(one) != 63 || _tzcnt_u64(zero) != 64) return 1;
    __m256 v = _mm256_set1_ps(1.0f);
    v = _mm256_add_ps(v, v);
    return _mm256_cvtss_f32(v) == 2.0f ? 0 : 1;
  }]] PEXIL_HOST_HAS_AVX2)
unset(CMAKE_REQUIRED_FLAGS)

if(PEXIL_HOST_HAS_AVX2)
  set(PEXIL_SIMD_DEFAULT ON)
else()
  set(PEXIL_SIMD_DEFAULT OFF)
endif()
option(PEXIL_SIMD "Build the 32-byte AVX2 kernels (with BMI1/2, LZCNT, POPCNT)" ${PEXIL_SIMD_DEFAULT})

if(PEXIL_SIMD)
  set(PEXIL_SIMD_FLAGS ${PEXIL_AVX2_FLAGS})
  set(PEXIL_SIMD_DEFINITIONS PEXIL_SIMD=1)
else()
  set(PEXIL_SIMD_FLAGS "")
  set(PEXIL_SIMD_DEFINITIONS PEXIL_SIMD=0)
endif()
message(STATUS "pexil kernels: ${PEXIL_SIMD_DEFINITIONS}")
