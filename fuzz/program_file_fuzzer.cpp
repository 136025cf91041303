// libFuzzer target: program file loading.
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    return pexil::fuzz::FuzzProgramFile(data, size);
}
