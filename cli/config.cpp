// Checks of a run configuration and the per-thread task list of a fit run.
#include "config.h"

#include "error_line.h"

namespace pexil {

bool CheckConfig(Config const& config) {
    if (config.task == TaskType::fit) {
        if (config.x.empty()) {
            PrintError("input file for fit task not specified");
            return false;
        }
        return true;
    }
    if (config.x.empty()) {
        PrintError("input file for predict task not specified");
        return false;
    }
    if (config.y.empty()) {
        PrintError("output file for predict task not specified");
        return false;
    }
    if (config.modelFile.empty() && config.programFile.empty()) {
        PrintError("(model or program) file for predict task not specified");
        return false;
    }
    return true;
}

void CreateThreadsParameters(Config& config) {
    if (config.task != TaskType::fit) {
        return;
    }
    uint64_t const count = config.numThreads;
    for (uint64_t i = 0; i < count; ++i) {
        FitTaskConfig entry;
        if (config.problem == MathType::fuzzy) {
            entry.mathType = MathType::fuzzy;
        } else if (count == 1) {
            // A lone search always gets the richer set.
            entry.mathType = MathType::math;
        } else if (i == 0) {
            // With several searches the first one always uses the simple set.
            entry.mathType = MathType::simple;
        } else {
            entry.mathType = config.problem;
        }
        config.fitTaskConfigs.push_back(entry);
    }
}

}  // namespace pexil
