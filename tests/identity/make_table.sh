#!/bin/sh
# make_table.sh KIND ROWS FEATURES TARGET
# Writes a feature table of three columns and its target column. KIND picks
# the target: poly (x1 * x2 + 0.5 * x3 - 1), trig (sin(x1) * x2 + x3) or
# fuzzy (features in [0, 1],
# 0.5 x1 + 0.3 x2 x3² + 0.1). The values come from a
# fixed Lehmer sequence and are computed from the numbers as printed, so any
# POSIX awk writes the same bytes.
set -eu
awk -v kind="$1" -v rows="$2" -v features="$3" -v target="$4" 'BEGIN {
    state = 20261212
    lo = kind == "fuzzy" ? 0 : -2
    span = kind == "fuzzy" ? 1 : 4
    print "x1 x2 x3" > features
    print "y" > target
    for (row = 0; row < rows; row++) {
        for (k = 1; k <= 3; k++) {
            state = (state * 16807) % 2147483647
            x[k] = sprintf("%.3f", lo + span * state / 2147483647) + 0
        }
        if (kind == "poly") {
            y = x[1] * x[2] + 0.5 * x[3] - 1
        } else if (kind == "trig") {
            y = sin(x[1]) * x[2] + x[3]
        } else {
            y = 0.5 * x[1] + 0.3 * x[2] * x[3] * x[3] + 0.1
        }
        printf "%.3f %.3f %.3f\n", x[1], x[2], x[3] > features
        printf "%.6f\n", y > target
    }
}'
