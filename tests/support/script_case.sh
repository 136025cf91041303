# What the case scripts of the pexil binary share. A script sets `cases` (its case names)
# and defines case_NAME for each, then sources this file, which handles the command line
#   SCRIPT --list               prints the case names
#   SCRIPT PEXIL WORKDIR CASE   runs one case in a fresh WORKDIR
# sets PEXIL, W and CASE, enters W, and gives the failure and skip reports and the checks
# below. run_case, last, runs the case and prints its verdict.

if [[ ${1:-} == --list ]]; then
    printf '%s\n' "${cases[@]}"
    exit 0
fi
if (($# != 3)); then
    echo "usage: $(basename "$0") PEXIL WORKDIR CASE | $(basename "$0") --list" >&2
    exit 2
fi
PEXIL=$1
W=$2
CASE=$3
rm -rf "$W" && mkdir -p "$W" || exit 1
cd "$W" || exit 1

# fail MESSAGE: reports the case failed, with the last command, its exit code and output.
fail() {
    echo "FAIL [$CASE] $*" >&2
    echo "--- command: ${last_cmd:-}" >&2
    echo "--- exit code: ${rc:-}" >&2
    echo "--- stdout:" >&2
    cat "$W/out" >&2 2>/dev/null
    echo "--- stderr:" >&2
    cat "$W/err" >&2 2>/dev/null
    exit 1
}

# skip REASON: ends the case as skipped, with the exit code that ctest counts as a skip
# (SKIP_RETURN_CODE in tests/CMakeLists.txt).
skip() {
    echo "SKIP [$CASE] $*"
    exit 77
}

expect_rc() {
    [[ $rc == "$1" ]] || fail "exit code $rc, expected $1"
}

# expect_lines FILE LINE...: FILE holds exactly these lines.
expect_lines() {
    local file=$1
    shift
    local expected
    if (($#)); then expected=$(printf '%s\n' "$@"); else expected=""; fi
    [[ $(cat "$file"; echo x) == "${expected}${expected:+$'\n'}x" ]] ||
        fail "$file differs from:"$'\n'"$expected"
}
expect_out() { expect_lines "$W/out" "$@"; }
expect_err() { expect_lines "$W/err" "$@"; }

# expect_same FILE FILE: byte for byte equal.
expect_same() {
    cmp -s "$1" "$2" || fail "$1 and $2 differ"
}

run_case() {
    "case_$CASE" || exit 1
    echo "PASS [$CASE]"
}
