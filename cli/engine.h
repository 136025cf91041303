// Engine: one fit or predict run from the tables to the report, the files and the output.
#pragma once

#include "config.h"
#include "model.h"
#include "symbolic_regression/utils/dataset.h"

namespace pexil {

class Engine {
public:
    /// Reads the tables, loads or creates the model, fills the data set and fits or
    /// predicts. Prints its progress and error lines; true when the run succeeded.
    bool Run(Config config);

    /// The task itself on a filled data set; `config.randomState` holds the run's seed.
    template <typename T>
    bool Run(Model const& model, bool loaded, Config const& config,
             SymbolicRegression::Utils::AlignedDataset<T>& dataset);
};

}  // namespace pexil
