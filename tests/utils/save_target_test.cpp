// How a save is decided: the walk of the path and the choice between replacing, writing in
// place, writing through a standard stream and refusing.
#include <gtest/gtest.h>

#include "symbolic_regression/utils/save_target.h"

namespace {}  // namespace
