#!/bin/sh
# Writes the example tables: 200 rows of three features drawn from [-2, 2] and
# the target y = x1 * x2 + 0.5 * x3 - 1, computed from the values as printed.
# POSIX sh and awk only; the generator is a fixed Lehmer sequence, so every awk
# writes the same bytes.
set -eu
dir=$(dirname "$0")
awk -v features="$dir/features.txt" -v target="$dir/target.txt" 'BEGIN {
    state = 20240601
    print "x1 x2 x3" > features
    print "y" > target
    for (row = 0; row < 200; row++) {
        for (k = 1; k <= 3; k++) {
            state = (state * 16807) % 2147483647
            x[k] = sprintf("%.3f", -2 + 4 * state / 2147483647) + 0
        }
        printf "%.3f %.3f %.3f\n", x[1], x[2], x[3] > features
        printf "%.6f\n", x[1] * x[2] + 0.5 * x[3] - 1 > target
    }
}'
