// The pexil command: decodes the options, runs the task and sets the exit code.
#include <csignal>
#include <iostream>
#include <new>

#include "cmd.h"
#include "config.h"
#include "engine.h"
#include "error_line.h"
#include "standard_streams.h"
#include "symbolic_regression/utils/float_mode.h"

namespace {

// Flush-to-zero and denormals-are-zero for the whole process. The highest constructor
// priority sets the mode before any static initialiser of the program runs; threads
// started later inherit it from the main thread.
__attribute__((constructor(101))) void SetFloatingPointMode() {
    SymbolicRegression::Utils::SetFlushToZero();
}

// Decodes the options and runs the task; the exit code before standard output is checked.
int Run(int argc, char** argv) {
    pexil::ParseResult result = pexil::ParseCommandLine(argc, argv);
    if (result.infoPrinted) {
        return 0;
    }
    if (!result.valid) {
        pexil::PrintError("invalid parameters");
        return 1;
    }
    if (!pexil::CheckConfig(result.config)) {
        pexil::PrintError("invalid config");
        return 1;
    }
    pexil::CreateThreadsParameters(result.config);

    pexil::Engine engine;
    if (engine.Run(result.config)) {
        std::cout << "Done..." << std::endl;
        return 0;
    }
    pexil::PrintError("engine run failed");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!pexil::TakeClosedStandardStreams()) {
        pexil::PrintError("cannot open a stand-in for a closed standard stream");
        return 1;
    }
    // A reader that goes away (`pexil ... | head -1`) must not end the run before it saves:
    // writes to the closed pipe fail instead, and the check below reports them.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit (`ulimit -f`) likewise fails the write of a file, which the save
    // reports and cleans up, instead of ending the run without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    int code = 1;
    try {
        code = Run(argc, argv);
    } catch (std::bad_alloc const&) {
        // A file being replaced is committed only after its last byte, so none is damaged.
        pexil::PrintError("out of memory");
    }
    // Results that never reached standard output (a full disk, a closed descriptor) are no success.
    std::cout.flush();
    if (!std::cout) {
        pexil::PrintError("cannot write standard output");
        return 1;
    }
    return code;
}
