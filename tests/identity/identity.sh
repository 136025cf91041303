#!/usr/bin/env bash
# Bit identity of complete runs: each case runs the pexil binary on generated
# tables with a fixed seed and no time limit, and compares its standard output
# and the SHA-256 of every file it writes with expected/CASE.txt.
#   identity.sh --list                      prints the case names
#   identity.sh PEXIL WORKDIR CASE          runs one case and compares
#   identity.sh --update PEXIL WORKDIR CASE rewrites expected/CASE.txt
set -u

DIR=$(cd "$(dirname "$0")" && pwd)

cases=(simple_f32 simple_f64 math_f32 math_f64 fuzzy_f32 fuzzy_f64
    threads_math_f32 threads_simple_f64 threads_fuzzy_f64 resume_model program_file)

if [[ ${1:-} == --list ]]; then
    printf '%s\n' "${cases[@]}"
    exit 0
fi
update=0
if [[ ${1:-} == --update ]]; then
    update=1
    shift
fi
if (($# != 3)); then
    echo "usage: identity.sh [--update] PEXIL WORKDIR CASE | identity.sh --list" >&2
    exit 2
fi
PEXIL=$1
W=$2
CASE=$3
rm -rf "$W" && mkdir -p "$W" && cd "$W" || exit 1

# table KIND ROWS: writes x.txt and y.txt.
table() {
    sh "$DIR/make_table.sh" "$1" "$2" x.txt y.txt || exit 1
}

# step NAME ARGS...: runs pexil and records its exit code and standard output.
step() {
    local name=$1
    shift
    {
        echo "== $name: pexil $*"
        "$PEXIL" "$@" 2>&1
        echo "== $name: exit $?"
    } >>actual.txt
}

# digest FILE...: records the SHA-256 of each file.
digest() {
    local f
    for f in "$@"; do
        if [[ -f $f ]]; then
            echo "== sha256 $f $(sha256sum <"$f" | cut -d' ' -f1)"
        else
            echo "== missing $f"
        fi
    done >>actual.txt
}

# fit_predict PROBLEM PRECISION THREADS CRITERION: one search, then a
# prediction with its model on the same features.
fit_predict() {
    step fit --task fit --x x.txt --y y.txt --modelFile model.bin --timeLimit 0 \
        --problem "$1" --precision "$2" --numThreads "$3" --stoppingCriteria "$4" --randomState 7
    digest model.bin
    step predict --task predict --x x.txt --y predicted.txt --modelFile model.bin
    digest predicted.txt
}

: >actual.txt
case $CASE in
simple_f32) table poly 300 && fit_predict simple f32 1 0.0001 ;;
simple_f64) table poly 300 && fit_predict simple f64 1 0.001 ;;
math_f32) table trig 300 && fit_predict math f32 1 0.001 ;;
math_f64) table trig 300 && fit_predict math f64 1 0.001 ;;
fuzzy_f32) table fuzzy 300 && fit_predict fuzzy f32 1 0.003 ;;
fuzzy_f64) table fuzzy 300 && fit_predict fuzzy f64 1 0.003 ;;
threads_math_f32) table trig 20000 && fit_predict math f32 8 0.001 ;;
threads_simple_f64) table poly 2000 && fit_predict simple f64 8 0.001 ;;
threads_fuzzy_f64) table fuzzy 2000 && fit_predict fuzzy f64 8 0.01 ;;
resume_model)
    # A second fit continues the stored populations with a tighter target.
    table trig 1000
    step fit --task fit --x x.txt --y y.txt --modelFile model.bin --timeLimit 0 \
        --problem math --precision f64 --numThreads 2 --stoppingCriteria 0.05 --randomState 11
    digest model.bin
    step resume --task fit --x x.txt --y y.txt --modelFile model.bin --timeLimit 0 \
        --numThreads 2 --stoppingCriteria 0.0001 --randomState 12
    digest model.bin
    step predict --task predict --x x.txt --y predicted.txt --modelFile model.bin
    digest predicted.txt
    ;;
program_file)
    # A fit that writes a program file, a prediction from it, and a second
    # fit on the stored program, which does not search.
    table poly 500
    step fit --task fit --x x.txt --y y.txt --programFile program.bin --timeLimit 0 \
        --problem simple --precision f32 --numThreads 1 --stoppingCriteria 0.001 --randomState 3
    digest program.bin
    step predict --task predict --x x.txt --y predicted.txt --programFile program.bin
    digest predicted.txt
    step refit --task fit --x x.txt --y y.txt --programFile program.bin --timeLimit 0 \
        --stoppingCriteria 0.001 --randomState 3
    digest program.bin
    ;;
*)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac

expected=$DIR/expected/$CASE.txt
if ((update)); then
    mkdir -p "$DIR/expected" && cp actual.txt "$expected"
    exit $?
fi
if ! diff -u "$expected" actual.txt >&2; then
    echo "FAIL [$CASE] output differs from $expected (work directory $W)" >&2
    exit 1
fi
