// The pexil command: decodes the options, runs the task and sets the exit code.
#include <iostream>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "cmd.h"
#include "config.h"
#include "engine.h"

namespace {

// Flush-to-zero and denormals-are-zero for the whole process. The highest constructor
// priority sets the mode before any static initialiser of the program runs; threads
// started later inherit it from the main thread.
__attribute__((constructor(101))) void SetFloatingPointMode() {
#if defined(__SSE__) || defined(__x86_64__)
    constexpr unsigned flushToZero = 0x8000;
    constexpr unsigned denormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() | flushToZero | denormalsAreZero);
#endif
}

// Decodes the options and runs the task; the exit code before standard output is checked.
int Run(int argc, char** argv) {
    pexil::ParseResult result = pexil::ParseCommandLine(argc, argv);
    if (result.infoPrinted) {
        return 0;
    }
    if (!result.valid) {
        std::cerr << "error: invalid parameters" << std::endl;
        return 1;
    }
    if (!pexil::CheckConfig(result.config)) {
        std::cerr << "error: invalid config" << std::endl;
        return 1;
    }
    pexil::CreateThreadsParameters(result.config);

    pexil::Engine engine;
    if (engine.Run(result.config)) {
        std::cout << "Done..." << std::endl;
        return 0;
    }
    std::cerr << "error: engine run failed" << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int const code = Run(argc, argv);
    // Results that never reached standard output (a full disk, a closed descriptor) are no success.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "error: cannot write standard output" << std::endl;
        return 1;
    }
    return code;
}
