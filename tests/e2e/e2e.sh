#!/usr/bin/env bash
# End-to-end cases of the pexil binary.
#   e2e.sh --list               prints the case names
#   e2e.sh PEXIL WORKDIR CASE   runs one case in a fresh WORKDIR
set -u

E2E_DIR=$(cd "$(dirname "$0")" && pwd)
EXAMPLES=$(cd "$E2E_DIR/../../examples" && pwd)

cases=(
    usage
    tables
    fit_predict
    resume_model
    program_file_round_trip
    program_file_precedence
    reproducible_seed
    save_failures
    predict_output_failures
    invalid_files
    no_best_task
    shapes
    flush_to_zero
    interrupted_save
    concurrent_saves
    unreadable_files
    predict_inputs
    measured_on_given_tables
    standard_output_failure
    closed_output_pipe
    thread_start_failure
    out_of_memory
    bounded_file_reads
    wide_table
    most_tasks
    byte_order_mark
    output_on_other_file_system
)

source "$E2E_DIR/../support/script_case.sh"
source "$E2E_DIR/../support/free_ids.sh"

# ---- helpers ---------------------------------------------------------------

# run ARGS...: runs pexil, keeps stdout in $W/out, stderr in $W/err, the exit code in rc.
run() {
    last_cmd="pexil $*"
    "$PEXIL" "$@" >"$W/out" 2>"$W/err"
    rc=$?
}

# run_limited BLOCKS ARGS...: like run, but pexil may write no more than BLOCKS KiB to any
# file, so a write past that fails: pexil itself ignores SIGXFSZ. A sanitizer's runtime
# writes a file of its own before pexil starts, so there the shell ignores the signal too.
# Its output goes through pipes, which the limit does not cover.
run_limited() {
    local blocks=$1
    shift
    last_cmd="ulimit -f $blocks; pexil $*"
    rc=$( { { (sanitized && trap '' XFSZ; ulimit -f "$blocks"; "$PEXIL" "$@"; echo $? >&4) 2>&1 1>&3 3>&- |
        cat >"$W/err"; } 3>&1 | cat >"$W/out"; } 4>&1 )
}

# match_out REGEX...: stdout has one line per regex, each matching it whole.
match_out() {
    local n
    n=$(wc -l <"$W/out")
    (($# == n)) || fail "stdout has $n lines, expected $#"
    local i=1 re line
    for re in "$@"; do
        line=$(sed -n "${i}p" "$W/out")
        [[ $line =~ ^${re}$ ]] || fail "stdout line $i '$line' does not match '$re'"
        i=$((i + 1))
    done
}

expect_size() {
    local size
    size=$(wc -c <"$1")
    ((size == $2)) || fail "$1 has $size bytes, expected $2"
}

# The report of a fit: score, mse, r2 and eq lines.
NUM='-?(inf|nan|[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?)'
REPORT=("score= $NUM" "mse= $NUM" "r2= $NUM" "eq= .+")

# The four report lines of the last run.
report() { grep -E '^(score|mse|r2|eq)= ' "$W/out"; }

# A value of the last run's report, e.g. field r2.
field() { sed -n "s/^$1= //p" "$W/out"; }

# Writes a table of the given lines.
table() {
    local file=$1
    shift
    printf '%s\n' "$@" >"$file"
}

# Little-endian bytes for hand-made model and program files.
le() {  # le BYTES VALUE
    local i v=$2
    for ((i = 0; i < $1; i++)); do
        printf "\\x$(printf %02x $((v & 255)))"
        v=$((v >> 8))
    done
}
u32() { le 4 "$1"; }
u64() { le 8 "$1"; }
hex64() { le 8 "0x$1"; }  # a double given by its bit pattern

# A float program-only image: 1 input, 8 constants, 32 instructions; constant 0
# is 1e30; instructions 0..30 add input 0 to itself and instruction 31 is
# OPCODE over registers A and B. r2 1, mse 0.5, complexity 12.
program_image() {
    local opcode=$1 a=$2 b=$3 k
    u32 1; u32 8; u32 32; u32 1
    u64 8
    le 4 0x7149f2ca
    for ((k = 1; k < 8; k++)); do u32 0; done
    u64 32
    for ((k = 0; k < 31; k++)); do u32 0; u32 0; u32 0; u32 0; done
    u32 "$a"; u32 "$b"; u32 "$opcode"; u32 0
    hex64 3ff0000000000000; hex64 3fe0000000000000; hex64 4028000000000000
    u64 0
}

# A float program file holding program_image (set code 1, math).
program_file() {
    { u32 1; u32 8; u32 32; u32 1; printf '\x00\x01'; program_image "$@"; } >"$W/prog.bin"
}

# Fits the example quickly: 2 threads, 300 ms.
fit_example() {
    run --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" \
        --numThreads 2 --timeLimit 300 --randomState 7 "$@"
}

# ---- cases -----------------------------------------------------------------

# Closing lines and exit codes of the command line and configuration checks.
case_usage() {
    run
    expect_rc 1; expect_out; expect_err "error: invalid parameters"

    run --version --task fit
    expect_rc 0; expect_out "pexil version 1.0.0"; expect_err

    local info
    for info in --help --logo; do
        run $info --task fit
        expect_rc 0; expect_err
        (($(wc -l <"$W/out") > 10)) || fail "$info printed too little"
        ! grep -q '^Done\.\.\.$' "$W/out" || fail "$info printed Done..."
    done

    run --task
    expect_rc 1; expect_out
    expect_err "error: missing --task parameter value." "error: invalid parameter --task" \
        "error: invalid parameters"

    run --task fit
    expect_rc 1; expect_out
    expect_err "error: input file for fit task not specified" "error: invalid config"

    run --task predict --x a.txt --y b.txt
    expect_rc 1; expect_out
    expect_err "error: (model or program) file for predict task not specified" \
        "error: invalid config"
}

# Size checks of the tables, in both tasks.
case_tables() {
    table x3.txt 1 2 3
    table x4.txt 1 2 3 4
    table y4.txt 2 4 6 8
    table y5.txt 1 2 3 4 5
    table x6.txt 1 2 3 4 5 6

    local task
    for task in fit predict; do
        run --task $task --x x3.txt --y y4.txt --modelFile m.bin
        expect_rc 1; expect_out
        expect_err "error: too small dataset" "error: engine run failed"
        run --task $task --x missing.txt --y y4.txt --modelFile m.bin
        expect_rc 1; expect_err "error: too small dataset" "error: engine run failed"
    done

    run --task fit --x x6.txt --y y5.txt
    expect_rc 1; expect_out
    expect_err "error: x and y data size not equivalent" "error: engine run failed"

    # Four rows are enough; neither file named: the size line and no file.
    run --task fit --x x4.txt --y y4.txt --numThreads 1 --timeLimit 100
    expect_rc 0; expect_err
    match_out "model created" "run fit task\.\.\." "threads done\.\." "${REPORT[@]}" \
        "save model size=38011" "Done\.\.\."
    [[ -z $(ls -A | grep -v -e '^out$' -e '^err$' -e '\.txt$') ]] || fail "a file was written"
}

# Fit then predict with every precision and problem kind, through both file kinds.
case_fit_predict() {
    local precision problem file kind size
    for precision in f32 f64; do
        for problem in math simple fuzzy; do
            if [[ $problem == simple ]]; then kind=program; else kind=model; fi
            file=$W/$precision-$problem.bin
            fit_example --precision $precision --problem $problem --${kind}File "$file"
            expect_rc 0; expect_err
            case $kind-$precision in
                model-f32) size=75996 ;; model-f64) size=80156 ;;
                program-f32) size=626 ;; program-f64) size=658 ;;
            esac
            match_out "model created" "run fit task\.\.\." "threads done\.\." "${REPORT[@]}" \
                "save $kind size=$size" "Done\.\.\."
            expect_size "$file" $size
            [[ $(field eq) == *x* ]] || fail "formula without an input"

            local out=$W/$precision-$problem.out
            # --precision is ignored: the file decides.
            run --task predict --x "$EXAMPLES/features.txt" --y "$out" --${kind}File "$file" \
                --precision f32
            expect_rc 0; expect_err
            expect_out "load $kind size=$size" "model loaded" "run predict task" \
                "save results to $out" "Done..."
            (($(wc -l <"$out") == 200)) || fail "$out has not 200 lines"
            ! grep -Evq '^-?[0-9]+\.[0-9]{20}$' "$out" || fail "$out has a malformed line"
        done
    done

    # A search that reaches R2 0.99 predicts the example's targets closely.
    run --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --numThreads 2 \
        --timeLimit 0 --stoppingCriteria 0.01 --randomState 3 --programFile close.bin
    expect_rc 0
    run --task predict --x "$EXAMPLES/features.txt" --y close.out --programFile close.bin
    expect_rc 0
    paste -d ' ' close.out <(tail -n +2 "$EXAMPLES/target.txt") |
        awk '{ d = $1 - $2; s += d * d } END { exit !(s / NR < 0.05) }' ||
        fail "predictions far from the targets"
}

# A fit on an existing model file resumes its searches with its own precision
# and task count.
case_resume_model() {
    fit_example --modelFile m.bin --precision f64
    expect_rc 0
    local score1
    score1=$(field score)

    fit_example --modelFile m.bin --precision f32 --numThreads 5 --randomState 8
    expect_rc 0; expect_err
    match_out "load model size=80156" "model loaded" "run fit task\.\.\." "threads done\.\." \
        "${REPORT[@]}" "save model size=80156" "Done\.\.\."
    awk -v a="$(field score)" -v b="$score1" 'BEGIN { exit !(a <= b) }' ||
        fail "resumed score $(field score) worse than $score1"
}

# A fit on an existing program file runs no search, reports the stored program
# and writes the file back unchanged.
case_program_file_round_trip() {
    fit_example --programFile p.bin
    expect_rc 0
    report >first.txt
    cp p.bin p0.bin

    run --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --programFile p.bin \
        --timeLimit 0
    expect_rc 0; expect_err
    match_out "load program size=626" "model loaded" "run fit task\.\.\." "threads done\.\." \
        "${REPORT[@]}" "save program size=626" "Done\.\.\."
    report >second.txt
    expect_same first.txt second.txt
    expect_same p0.bin p.bin
}

# --programFile wins over --modelFile: the model file is neither read nor written.
case_program_file_precedence() {
    echo "not a model" >m.bin
    cp m.bin m0.bin
    fit_example --programFile p.bin --modelFile m.bin
    expect_rc 0; expect_err
    match_out "model created" "run fit task\.\.\." "threads done\.\." "${REPORT[@]}" \
        "save program size=626" "Done\.\.\."
    expect_same m0.bin m.bin
    expect_size p.bin 626
}

# Without a time limit a seeded fit is reproducible, with one thread or eight.
case_reproducible_seed() {
    local threads
    for threads in 1 8; do
        run --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --timeLimit 0 \
            --stoppingCriteria 0.05 --randomState 12345 --numThreads $threads
        expect_rc 0
        cp out first.txt
        run --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --timeLimit 0 \
            --stoppingCriteria 0.05 --randomState 12345 --numThreads $threads
        expect_rc 0
        expect_same first.txt out
        awk -v r="$(field r2)" 'BEGIN { exit !(r >= 0.95) }' || fail "target not reached"
    done
}

# A model or program file that cannot be written fails the fit: before the search when
# its directory refuses a new file, after the size line when the write itself fails.
case_save_failures() {
    local kind
    for kind in model program; do
        fit_example --${kind}File "$W/missing/f.bin"
        expect_rc 1
        expect_out "model created"
        expect_err "error: cannot write $kind file $W/missing/f.bin" "error: engine run failed"

        # A write that fails after the open.
        run_limited 0 --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" \
            --numThreads 2 --timeLimit 300 --${kind}File "$W/limited.bin"
        expect_rc 1
        expect_err "error: cannot write $kind file $W/limited.bin" "error: engine run failed"
    done
}

# A prediction that cannot be stored fails the run.
case_predict_output_failures() {
    fit_example --programFile p.bin
    expect_rc 0

    run --task predict --x "$EXAMPLES/features.txt" --y "$W/missing/out.txt" --programFile p.bin
    expect_rc 1
    expect_out "load program size=626" "model loaded" "run predict task" \
        "save results to $W/missing/out.txt" "cant open output file $W/missing/out.txt"
    expect_err "error: engine run failed"

    run_limited 0 --task predict --x "$EXAMPLES/features.txt" --y "$W/limited.txt" --programFile p.bin
    expect_rc 1
    expect_err "error: cannot write output file $W/limited.txt" "error: engine run failed"

    # An existing output file is not read, only replaced.
    printf 'a b\n1\n' >bad.txt
    run --task predict --x "$EXAMPLES/features.txt" --y bad.txt --programFile p.bin
    expect_rc 0; expect_err
    (($(wc -l <bad.txt) == 200)) || fail "bad.txt not overwritten"
}

# Damaged or foreign files are refused and never overwritten, in fit and predict.
case_invalid_files() {
    fit_example --modelFile m.bin
    expect_rc 0
    fit_example --programFile p.bin
    expect_rc 0

    head -c 10 m.bin >short-head.bin
    head -c 40000 m.bin >short-task.bin
    head -c 17 m.bin >count.bin && u64 1000000000000 >>count.bin && printf '\x01' >>count.bin
    head -c 600 p.bin >short-program.bin
    { printf 'x1 x2 x3\n'; head -c 2000 "$EXAMPLES/features.txt"; } >foreign.bin
    program_file 1 0 43 && mv prog.bin operand.bin   # operand names no lower register
    program_file 15 0 1 && mv prog.bin opcode.bin    # opcode beyond the math set
    { u32 1; u32 8; u32 65; u32 1; printf '\x00\x01'; head -c 700 /dev/zero; } >code-size.bin

    local f kind task y
    for f in short-head count short-task short-program foreign operand opcode code-size; do
        case $f in short-head | count | short-task) kind=model ;; *) kind=program ;; esac
        cp $f.bin keep.bin
        for task in fit predict; do
            if [[ $task == fit ]]; then y=$EXAMPLES/target.txt; else y=$W/out.txt; fi
            run --task $task --x "$EXAMPLES/features.txt" --y "$y" --${kind}File $f.bin \
                --timeLimit 100
            expect_rc 1
            expect_out "load $kind size=$(wc -c <$f.bin)"
            expect_err "error: invalid $kind file $f.bin" "error: engine run failed"
            expect_same keep.bin $f.bin
        done
    done

    # A set byte of 0 loads as simple and is written back as 1.
    fit_example --problem simple --programFile simple.bin
    expect_rc 0
    printf '\x00' | dd of=simple.bin bs=1 seek=17 conv=notrunc status=none
    run --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --programFile simple.bin
    expect_rc 0
    [[ $(od -An -tu1 -j17 -N1 simple.bin) == *1 ]] || fail "set code not written back as 1"
}

# Without a finite score there is no model to report or apply.
case_no_best_task() {
    table x.txt 1 2 3 4 5
    table y.txt nan nan nan nan nan
    run --task fit --x x.txt --y y.txt --numThreads 2 --timeLimit 100 --modelFile m.bin
    expect_rc 1
    match_out "model created" "run fit task\.\.\." "threads done\.\."
    expect_err "error: no model found: no task has a finite score" "error: engine run failed"
    [[ ! -e m.bin ]] || fail "a model file was written"

    # A model file of no tasks: settings, precision, count 0 and the zero byte.
    { u32 1; u32 8; u32 32; u32 1; printf '\x00'; u64 0; printf '\x00'; } >empty.bin
    run --task predict --x x.txt --y out.txt --modelFile empty.bin
    expect_rc 1
    expect_out "load model size=26" "model loaded" "run predict task"
    expect_err "error: no model found: no task has a finite score" "error: engine run failed"
}

# Tables and models whose shapes do not fit are refused before any evaluation.
case_shapes() {
    table blank.txt " " " " " " " "
    table x2.txt "1 2" "3 4" "5 6" "7 8"
    table y4.txt 1 2 3 4
    table y2.txt "1 1" "2 2" "3 3" "4 4"

    run --task fit --x blank.txt --y y4.txt
    expect_rc 1; expect_out
    expect_err "error: feature table blank.txt has no columns" "error: engine run failed"

    run --task fit --x x2.txt --y y2.txt
    expect_rc 1; expect_out
    expect_err "error: target table y2.txt has 2 columns, expected 1" "error: engine run failed"

    run --task fit --x x2.txt --y blank.txt
    expect_rc 1
    expect_err "error: target table blank.txt has 0 columns, expected 1" "error: engine run failed"

    # A model of three inputs applied to a table of two columns.
    fit_example --programFile p.bin
    expect_rc 0
    run --task predict --x x2.txt --y out.txt --programFile p.bin
    expect_rc 1
    expect_out "load program size=626"
    expect_err "error: model needs 3 inputs, feature table x2.txt has 2 columns" \
        "error: engine run failed"
    [[ ! -e out.txt ]] || fail "out.txt was written"
}

# Flush-to-zero and denormals-are-zero hold: a subnormal input times 1e30 is 0.
case_flush_to_zero() {
    table x.txt 1e-40 1e-40 1e-40 1e-40 1
    program_file 1 0 1   # input 0 times constant 0 (1e30)
    run --task predict --x x.txt --y out.txt --programFile prog.bin
    expect_rc 0; expect_err
    expect_lines out.txt 0.00000000000000000000 0.00000000000000000000 0.00000000000000000000 \
        0.00000000000000000000 1000000015047466219876688855040.00000000000000000000
}

# A save whose write fails leaves the previous file whole and usable, and no new file.
case_interrupted_save() {
    fit_example --modelFile m.bin
    expect_rc 0
    fit_example --programFile p.bin
    expect_rc 0
    run --task predict --x "$EXAMPLES/features.txt" --y out.txt --programFile p.bin
    expect_rc 0
    cp m.bin m0.bin && cp p.bin p0.bin && cp out.txt out0.txt

    # A file size limit reached once 40 KiB of the 76 KB model are written, or at a program
    # file's first byte, fails the save with its message instead of ending the run.
    local kind blocks
    for kind in model program; do
        if [[ $kind == model ]]; then blocks=40; else blocks=0; fi
        run_limited $blocks --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" \
            --timeLimit 100 --randomState 9 --${kind}File ${kind:0:1}.bin
        expect_rc 1
        expect_err "error: cannot write $kind file ${kind:0:1}.bin" "error: engine run failed"
        expect_same ${kind:0:1}0.bin ${kind:0:1}.bin
        run --task predict --x "$EXAMPLES/features.txt" --y out.txt --${kind}File ${kind:0:1}.bin
        expect_rc 0; expect_err
    done

    # The same for an output table.
    cp out0.txt out.txt
    run_limited 0 --task predict --x "$EXAMPLES/features.txt" --y out.txt --modelFile m.bin
    expect_rc 1
    expect_err "error: cannot write output file out.txt" "error: engine run failed"
    expect_same out0.txt out.txt
    [[ -z $(ls -A | grep tmp) ]] || fail "a new file was left: $(ls -A | grep tmp)"
}

# Runs reading a model while others save it see the old file or the new one, never a part.
case_concurrent_saves() {
    fit_example --modelFile m.bin --numThreads 64 --timeLimit 100
    expect_rc 0
    local size
    size=$(wc -c <m.bin)

    (
        for ((i = 0; i < 8; i++)); do
            "$PEXIL" --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" \
                --modelFile m.bin --timeLimit 1 >/dev/null 2>saves.err || exit 1
        done
    ) &
    local saver=$! reads=0 predicts=0 seen
    while kill -0 $saver 2>/dev/null; do
        seen=$(stat -c %s m.bin)
        ((seen == size)) || { wait $saver; fail "a reader saw $seen of $size bytes"; }
        reads=$((reads + 1))
        if ((reads % 8 == 0)); then
            run --task predict --x "$EXAMPLES/features.txt" --y out.txt --modelFile m.bin
            expect_rc 0; expect_err
            predicts=$((predicts + 1))
        fi
    done
    wait $saver || fail "a save failed: $(cat saves.err)"
    ((predicts > 0)) || fail "no prediction ran beside the saves"
}

# A model or program file that exists but cannot be read is reported and never replaced.
case_unreadable_files() {
    mkdir dir.bin
    mkfifo fifo.bin
    local f kind task y
    for f in dir fifo; do
        for kind in model program; do
            for task in fit predict; do
                if [[ $task == fit ]]; then y=$EXAMPLES/target.txt; else y=out.txt; fi
                run --task $task --x "$EXAMPLES/features.txt" --y "$y" --${kind}File $f.bin
                expect_rc 1; expect_out
                expect_err "error: $kind file $f.bin is not a regular file" \
                    "error: engine run failed"
            done
        done
    done
    [[ -d dir.bin && -p fifo.bin ]] || fail "a file that is not regular was replaced"

    # Permissions bind only a user without privileges: as root, run as an id that no account
    # and no process has (free_ids).
    local as=() id
    if ((EUID == 0)); then
        if ! command -v setpriv >/dev/null; then
            echo "SKIP [$CASE] unreadable files: running as root without setpriv"
            return 0
        fi
        id=$(free_ids 1)
        as=(setpriv --reuid="$id" --regid="$id" --clear-groups --)
    fi
    fit_example --modelFile m.bin
    expect_rc 0
    fit_example --programFile p.bin
    expect_rc 0
    # A place the other user reaches; removed whatever happens.
    D=$(mktemp -d /tmp/pexil-e2e-XXXXXX) || fail "no temporary directory"
    trap 'chmod -R u+rwx "$D"; rm -rf "$D"' EXIT
    chmod 755 "$D"
    cp "$PEXIL" "$D/pexil"
    cp "$EXAMPLES/features.txt" "$EXAMPLES/target.txt" m.bin p.bin "$D"/
    chmod 000 "$D/m.bin" "$D/p.bin"
    local bin=$PEXIL
    PEXIL=("${as[@]}" "$D/pexil")
    cd "$D" || fail "cannot enter $D"
    for kind in model program; do
        for task in fit predict; do
            if [[ $task == fit ]]; then y=target.txt; else y=out.txt; fi
            run_as --task $task --x features.txt --y $y --${kind}File ${kind:0:1}.bin
            expect_rc 1; expect_out
            expect_err "error: cannot read $kind file ${kind:0:1}.bin" "error: engine run failed"
        done
    done
    # Readable again, so that the comparison itself can read them.
    chmod 600 m.bin p.bin
    expect_same "$W/m.bin" m.bin
    expect_same "$W/p.bin" p.bin
    cd "$W" || fail "cannot return to $W"
    PEXIL=$bin
}

# run_as ARGS...: like run, through the command in the array PEXIL.
run_as() {
    last_cmd="${PEXIL[*]} $*"
    "${PEXIL[@]}" "$@" >"$W/out" 2>"$W/err"
    rc=$?
}

# predict refuses to write over a file it reads, however the path is spelt, and never
# reads its output path.
case_predict_inputs() {
    fit_example --modelFile m.bin
    expect_rc 0
    fit_example --programFile p.bin
    expect_rc 0
    cp "$EXAMPLES/features.txt" x.txt
    ln -s x.txt xlink.txt
    ln m.bin mhard.bin
    cp x.txt x0.txt && cp m.bin m0.bin && cp p.bin p0.bin

    local args expected
    local -a cases=(
        "--x x.txt --y ./x.txt --modelFile m.bin|output file ./x.txt is the same file as feature table x.txt"
        "--x xlink.txt --y x.txt --programFile p.bin|output file x.txt is the same file as feature table xlink.txt"
        "--x x.txt --y mhard.bin --modelFile m.bin|output file mhard.bin is the same file as model file m.bin"
        "--x x.txt --y $W/p.bin --programFile p.bin|output file $W/p.bin is the same file as program file p.bin"
    )
    local c
    for c in "${cases[@]}"; do
        args=${c%%|*}
        expected=${c#*|}
        run --task predict $args
        expect_rc 1; expect_out
        expect_err "error: $expected" "error: engine run failed"
        expect_same x0.txt x.txt
        expect_same m0.bin m.bin
        expect_same p0.bin p.bin
    done

    # An endless device as output: written, not read.
    last_cmd="pexil --task predict --x x.txt --y /dev/zero --programFile p.bin"
    timeout 60 "$PEXIL" --task predict --x x.txt --y /dev/zero --programFile p.bin >"$W/out" \
        2>"$W/err"
    rc=$?
    expect_rc 0; expect_err
    [[ -c /dev/zero ]] || fail "/dev/zero was replaced"
}

# stats TARGETS PREDICTIONS: the mse of the predictions and the R2 they give.
stats() {
    paste -d ' ' <(tail -n +2 "$1") "$2" |
        awk '{ y[NR] = $1; d = $2 - $1; s += d * d; m += $1 }
             END { m /= NR; for (i = 1; i <= NR; i++) v += (y[i] - m) ^ 2
                   printf "%.9g %.9g\n", s / NR, 1 - s / v }'
}

# near A B: A and B agree to 1e-4, relative to the larger of 1 and |B|.
near() {
    awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; s = b < 0 ? -b : b; if (s < 1) s = 1
                                     exit !((d < 0 ? -d : d) <= 1e-4 * s) }'
}

# A fit that loads a file reports, and searches against, the error of its programs on the
# tables it is given, not on those they were stored with.
case_measured_on_given_tables() {
    # The example's targets in reverse row order: unrelated to the features.
    { echo y; tail -n +2 "$EXAMPLES/target.txt" | tac; } >reversed.txt
    local kind
    for kind in program model; do
        fit_example --${kind}File f.bin
        expect_rc 0
        (($(awk -v r="$(field r2)" 'BEGIN { print (r > 0.5) }'))) || fail "first fit too poor"

        run --task fit --x "$EXAMPLES/features.txt" --y reversed.txt --${kind}File f.bin \
            --timeLimit 200 --randomState 3
        expect_rc 0
        local mse r2 measured_mse measured_r2
        mse=$(field mse) r2=$(field r2)
        run --task predict --x "$EXAMPLES/features.txt" --y pred.txt --${kind}File f.bin
        expect_rc 0
        read -r measured_mse measured_r2 <<<"$(stats reversed.txt pred.txt)"
        near "$mse" "$measured_mse" || fail "$kind: reported mse $mse, measured $measured_mse"
        near "$r2" "$measured_r2" || fail "$kind: reported r2 $r2, measured $measured_r2"
        rm f.bin
    done
}

# Results that cannot be written to standard output fail the run.
case_standard_output_failure() {
    [[ -w /dev/full ]] || skip "no /dev/full"
    local -a runs=(
        "--version"
        "--task fit --x $EXAMPLES/features.txt --y $EXAMPLES/target.txt --numThreads 1 --timeLimit 100 --modelFile m.bin"
    )
    local args
    for args in "${runs[@]}"; do
        last_cmd="pexil $args >/dev/full"
        "$PEXIL" $args >/dev/full 2>"$W/err"
        rc=$?
        expect_rc 1
        expect_err "error: cannot write standard output"
    done
    expect_size m.bin 38011
}

# A reader that goes away does not end the run: the files are saved, and the writes that
# failed are reported.
case_closed_output_pipe() {
    # A pipe whose reader is gone before the run starts: every write to it fails.
    mkfifo pipe
    exec 5<>pipe 6>pipe 5<&-
    last_cmd="pexil ... >pipe-without-reader"
    "$PEXIL" --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --numThreads 1 \
        --timeLimit 100 --modelFile m.bin >&6 2>"$W/err"
    rc=$?
    exec 6>&-
    expect_rc 1
    expect_err "error: cannot write standard output"
    expect_size m.bin 38011

    # The reader of the first line leaves during the search.
    last_cmd="pexil ... --programFile p.bin | head -1"
    "$PEXIL" --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --numThreads 1 \
        --timeLimit 500 --programFile p.bin 2>"$W/err" | head -1 >"$W/out"
    rc=${PIPESTATUS[0]}
    expect_rc 1
    expect_out "model created"
    expect_err "error: cannot write standard output"
    expect_size p.bin 626
    run --task predict --x "$EXAMPLES/features.txt" --y out.txt --programFile p.bin
    expect_rc 0; expect_err
}

# A search thread that cannot be started fails the run at once: the threads already started
# leave without searching (without a time limit a search would run on), nothing is saved.
case_thread_start_failure() {
    # The limit of processes binds only a user without privileges: as root, run as another.
    if ((EUID != 0)) || ! command -v setpriv >/dev/null; then
        skip "needs root and setpriv to run as a user with a process limit"
    fi
    # A free id from a start of its own, which no other test searches from, so that the
    # processes counted below are this case's alone.
    local uid running
    uid=$(free_ids 1 $((FREE_IDS_BASE + 1000)))
    D=$(mktemp -d /tmp/pexil-e2e-XXXXXX) || fail "no temporary directory"
    trap 'rm -rf "$D"' EXIT
    cp "$PEXIL" "$EXAMPLES/features.txt" "$EXAMPLES/target.txt" "$D"/
    chown -R $uid:$uid "$D"
    # Room for a few threads of the run beside what the user already runs.
    running=$(ps -L -u $uid --no-headers 2>/dev/null | wc -l)
    last_cmd="ulimit -u $((running + 20)); setpriv --reuid=$uid ... pexil --numThreads 256"
    (
        ulimit -u $((running + 20)) || exit 125
        exec timeout 120 setpriv --reuid=$uid --regid=$uid --clear-groups -- "$D/pexil" \
            --task fit --x "$D/features.txt" --y "$D/target.txt" --numThreads 256 --timeLimit 0 \
            --modelFile "$D/m.bin"
    ) >"$W/out" 2>"$W/err"
    rc=$?
    if ((rc == 125 || rc == 126)); then
        skip "the run could not be started as user $uid under a process limit"
    fi
    expect_rc 1
    expect_out "model created" "run fit task..."
    [[ $(sed -n 1p "$W/err") =~ ^error:\ cannot\ start\ search\ thread\ [0-9]+\ of\ 256:\ .+$ ]] ||
        fail "no thread start failure reported"
    [[ $(sed -n '2,$p' "$W/err") == "error: engine run failed" ]] || fail "closing line missing"
    [[ ! -e $D/m.bin ]] || fail "a model file was saved"
}

# The sanitizers reserve more address space than a memory limit allows.
sanitized() {
    grep -qaE '__(asan|tsan|msan)_init' "$PEXIL"
}

# run_memory_limited ARGS...: like run, with 1 GB of address space, so that an allocation
# beyond it fails instead of taking the machine's memory.
run_memory_limited() {
    last_cmd="ulimit -v 1000000; pexil $*"
    (ulimit -v 1000000 && exec "$PEXIL" "$@") >"$W/out" 2>"$W/err"
    rc=$?
}

# An allocation that fails is reported, and the run fails without saving.
case_out_of_memory() {
    if sanitized; then
        skip "a sanitizer build cannot run under a memory limit"
    fi
    fit_example --modelFile m.bin
    expect_rc 0
    cp m.bin m0.bin
    # An endless line of zero bytes as the feature table.
    local task
    for task in fit predict; do
        run_memory_limited --task $task --x /dev/zero --y "$EXAMPLES/target.txt" --modelFile m.bin
        expect_rc 1; expect_out
        expect_err "error: out of memory"
        expect_same m0.bin m.bin
    done
}

# A model or program file is read no further than its head allows: a huge file costs no
# more memory than the largest file a run writes.
case_bounded_file_reads() {
    if sanitized; then
        skip "a sanitizer build cannot run under a memory limit"
    fi
    fit_example --modelFile m.bin
    expect_rc 0
    fit_example --programFile p.bin
    expect_rc 0
    # 8 GB without a head: zero bytes only.
    truncate -s 8G zero.bin
    # A model and a program file followed by 8 GB of zero bytes.
    cp m.bin m-tail.bin && truncate -s 8G m-tail.bin
    cp p.bin p-tail.bin && truncate -s 8G p-tail.bin
    (($(du -k zero.bin m-tail.bin p-tail.bin | awk '{ s += $1 } END { print s }') < 10000)) || {
        rm -f zero.bin m-tail.bin p-tail.bin
        skip "the file system has no sparse files"
    }
    local kind
    for kind in model program; do
        run_memory_limited --task predict --x "$EXAMPLES/features.txt" --y out.txt \
            --${kind}File zero.bin
        expect_rc 1
        expect_out "load $kind size=8589934592"
        expect_err "error: invalid $kind file zero.bin" "error: engine run failed"

        run_memory_limited --task predict --x "$EXAMPLES/features.txt" --y out.txt \
            --${kind}File ${kind:0:1}-tail.bin
        expect_rc 0; expect_err
        expect_out "load $kind size=8589934592" "model loaded" "run predict task" \
            "save results to out.txt" "Done..."
    done
}

# A feature table wider than a model or program file can store is refused before the search.
# One exactly as wide as a file stores passes that check and goes on to load the file named,
# here a foreign one, which ends the run before any search on a million columns.
case_wide_table() {
    local row
    row=$(seq -s ' ' 1048576)
    printf '%s\n' "$row" "$row" "$row" "$row" >widest.txt
    row+=" 1048577"
    printf '%s\n' "$row" "$row" "$row" "$row" >wide.txt
    table y.txt 1 2 3 4
    printf 'foreign' >foreign.bin
    local kind
    for kind in model program; do
        run --task fit --x widest.txt --y y.txt --numThreads 1 --timeLimit 100 \
            --${kind}File foreign.bin
        expect_rc 1
        expect_out "load $kind size=7"
        expect_err "error: invalid $kind file foreign.bin" "error: engine run failed"

        run --task fit --x wide.txt --y y.txt --numThreads 1 --timeLimit 100 --${kind}File f.bin
        expect_rc 1; expect_out
        expect_err "error: feature table wide.txt has 1048577 columns, a model or program file stores at most 1048576" \
            "error: engine run failed"
        [[ ! -e f.bin ]] || fail "a $kind file was saved"
    done
}

# A fit with the most search threads the command line takes saves a model that predict
# loads; the same model with one task more is refused.
case_most_tasks() {
    run --task fit --x "$EXAMPLES/features.txt" --y "$EXAMPLES/target.txt" --numThreads 256 \
        --timeLimit 1 --randomState 5 --modelFile m.bin
    expect_rc 0; expect_err
    run --task predict --x "$EXAMPLES/features.txt" --y out.txt --modelFile m.bin
    expect_rc 0; expect_err

    # The head's count made 257 and the first task's record repeated before the closing byte.
    local size record
    size=$(wc -c <m.bin)
    record=$(((size - 26) / 256))
    (((size - 26) % 256 == 0)) || fail "the tasks of m.bin differ in size"
    { head -c 17 m.bin; u64 257; tail -c +26 m.bin | head -c $((size - 26))
      tail -c +26 m.bin | head -c $record; printf '\x00'; } >m257.bin
    run --task predict --x "$EXAMPLES/features.txt" --y out.txt --modelFile m257.bin
    expect_rc 1
    expect_out "load model size=$((size + record))"
    expect_err "error: invalid model file m257.bin" "error: engine run failed"
}

# A UTF-8 byte order mark at the start of a table is skipped: every row stays in its place.
case_byte_order_mark() {
    local bom=$'\xef\xbb\xbf'
    { printf '%s' "$bom"; cat "$EXAMPLES/features.txt"; } >x-header.txt
    { printf '%s' "$bom"; tail -n +2 "$EXAMPLES/features.txt"; } >x-data.txt
    { printf '%s' "$bom"; tail -n +2 "$EXAMPLES/target.txt"; } >y-data.txt
    run --task fit --x x-header.txt --y y-data.txt --numThreads 1 --timeLimit 100 \
        --programFile p.bin
    expect_rc 0; expect_err
    run --task predict --x "$EXAMPLES/features.txt" --y plain.txt --programFile p.bin
    expect_rc 0
    local x
    for x in x-header x-data; do
        run --task predict --x $x.txt --y $x.out --programFile p.bin
        expect_rc 0; expect_err
        expect_same plain.txt $x.out
    done
}

# predict's check that its output is not one of its inputs tells files of two file systems
# apart, though they have the same inode number.
case_output_on_other_file_system() {
    if ((EUID != 0)) || ! unshare -m true 2>/dev/null; then
        skip "no private mount namespace (needs root and unshare)"
    fi
    fit_example --programFile p.bin
    expect_rc 0
    run --task predict --x "$EXAMPLES/features.txt" --y plain.txt --programFile p.bin
    expect_rc 0
    mkdir a b
    # In a mount namespace of its own, a fresh tmpfs on each directory; the first file of
    # each gets the same inode number.
    last_cmd="pexil --task predict --x a/x.txt --y b/out.txt --programFile p.bin"
    unshare -m --propagation private bash -c '
        mount -t tmpfs tmpfs a && mount -t tmpfs tmpfs b || exit 3
        cp "$2" a/x.txt && : >b/out.txt || exit 3
        [[ $(stat -c %i a/x.txt) == $(stat -c %i b/out.txt) ]] || exit 4
        "$1" --task predict --x a/x.txt --y b/out.txt --programFile p.bin >out 2>err
        echo $? >rc
        cp b/out.txt result.txt' bash "$PEXIL" "$EXAMPLES/features.txt"
    case $? in
        3) skip "cannot mount a tmpfs" ;;
        4) skip "fresh tmpfs mounts gave their first files other inode numbers" ;;
    esac
    rc=$(cat rc)
    expect_rc 0; expect_err
    expect_same plain.txt result.txt
}

run_case
